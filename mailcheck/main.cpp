// mailcheck: checks the mail directory named on the command line, or the current one,
// and changes nothing.
#include <iostream>
#include <string>
#include <vector>

#include "mailcheck/mailcheck.h"
#include "platform/standard_output.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::StandardOutput out;
    int status = mailcheck::run(args, out.stream());
    // A report that did not reach its reader is no check.
    if (!out.finish("mailcheck", std::cerr)) status = mailcheck::exit_status::not_checked;
    return status;
}
