// mailconv's entry point: the command line and the standard streams to the run
// function, message files in the current directory.
#include <csignal>
#include <iostream>
#include <span>

#include "mailconv/mailconv.h"
#include "platform/standard_output.h"

int main(int argc, char* argv[]) {
    // Past a file-size limit a write then fails with EFBIG, which the run reports and
    // survives, instead of the signal ending the program half-way.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    platform::StandardOutput out;
    int status =
        mailconv::run_mailconv(std::span<const char* const>(argv, static_cast<std::size_t>(argc)),
                               std::cin, out.stream(), ".");
    // Output that was lost makes a run that would have succeeded fail.
    if (!out.finish("mailconv", std::cerr) && status == mailconv::exit_success)
        status = mailconv::exit_aborted;
    return status;
}
