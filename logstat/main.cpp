// logstat: prints usage statistics from a BBS log file.
#include <iostream>
#include <string>
#include <vector>

#include "logstat/logstat.h"

int main(int argc, char* argv[]) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = logstat::run_logstat(args, std::cout);
    std::cout.flush();
    return status;
}
