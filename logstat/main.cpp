// logstat: prints usage statistics from a BBS log file.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "logstat/logstat.h"
#include "logstat/standard_output.h"

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    logstat::StandardOutput output(stdout);
    std::ostream out(&output);
    int status = logstat::run_logstat(args, out);
    if (!output.finish()) {
        // A closed pipe has already ended the program quietly; any other failure is told.
        std::fprintf(stderr, "logstat: write error: %s\n", output.error().message().c_str());
        return logstat::exit_failure;
    }
    return status;
}
