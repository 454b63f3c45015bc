// logstat: prints usage statistics from a BBS log file.
#include <iostream>
#include <string>
#include <vector>

#include "logstat/logstat.h"
#include "platform/standard_output.h"

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::StandardOutput out;
    int status = logstat::run_logstat(args, out.stream());
    // A report that did not reach the output is no report (a closed pipe has already
    // ended the program quietly).
    if (!out.finish("logstat", std::cerr)) status = logstat::exit_failure;
    return status;
}
