// mailfix: rebuilds MAIL.DAT in the current directory from the message files.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "mailfix/mailfix.h"
#include "platform/standard_output.h"

int main(int argc, char** argv) {
    // Past a file-size limit a write of MAIL.DAT fails with EFBIG, which the run tells,
    // instead of the signal ending the program half-way.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::StandardOutput out;
    int status = mailfix::run(args, std::cin, out.stream(), ".");
    // Output that was lost makes a run that would have succeeded fail; a run that
    // failed already keeps its status.
    if (!out.finish("mailfix", std::cerr) && status == mailfix::exit_status::ok)
        status = mailfix::exit_status::incomplete;
    return status;
}
