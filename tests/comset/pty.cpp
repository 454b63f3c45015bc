// A pseudo-terminal standing in for a serial port in the tests (POSIX).
#include "tests/comset/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace comset_test {

Pty::Pty() {
    // O_NOCTTY keeps either side from becoming the test process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    const char* name = nullptr;
    // The terminal side can be named and opened only after grantpt and unlockpt have both
    // succeeded.
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name = ptsname(master_);
    if (name != nullptr) {
        path_ = name;
        terminal_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    }
    // If any step failed, terminal_ stays -1. The master is closed here because the destructor
    // does not run when the constructor throws.
    if (terminal_ < 0) {
        if (master_ >= 0) close(master_);
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
}

Pty::~Pty() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
}

termios Pty::settings() const {
    termios settings{};
    if (tcgetattr(terminal_, &settings) != 0) throw std::runtime_error("tcgetattr failed");
    return settings;
}

void Pty::set_settings(const termios& settings) const {
    if (tcsetattr(terminal_, TCSANOW, &settings) != 0) throw std::runtime_error("tcsetattr failed");
}

}  // namespace comset_test
