// mailfix: rebuilds MAIL.DAT in the current directory from the message files.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "mailfix/mailfix.h"
#include "mailfix/standard_output.h"

int main(int argc, char** argv) {
    // Past a file-size limit a write of MAIL.DAT fails with EFBIG, which the run tells,
    // instead of the signal ending the program half-way.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    mailfix::StandardOutput output;
    std::ostream out(&output);
    int status = mailfix::run(args, std::cin, out, ".");
    out.flush();
    if (output.failed()) {
        // A reader that closed its pipe wants no more, as of any filter.
        if (!output.pipe_closed())
            std::cerr << "mailfix: write error: " << output.error().message() << std::endl;
        if (status == mailfix::exit_status::ok) status = mailfix::exit_status::incomplete;
    }
    return status;
}
