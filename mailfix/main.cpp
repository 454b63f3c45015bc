// mailfix: rebuilds MAIL.DAT in the current directory from the message files.
#include <iostream>
#include <string>
#include <vector>

#include "mailfix/mailfix.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return mailfix::run(args, std::cin, std::cout, ".");
}
