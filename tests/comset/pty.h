// A pseudo-terminal standing in for a serial port in the tests.
#pragma once

#include <termios.h>

#include <string>

namespace comset_test {

/// A pseudo-terminal pair; both sides stay open for the life of the object, so the
/// settings that a program leaves on the terminal side can be read afterwards.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    /// The path of the terminal side, such as /dev/pts/3, to hand to comset as COM1.
    const std::string& path() const { return path_; }
    /// The settings of the terminal side now.
    termios settings() const;
    /// Replaces the settings of the terminal side.
    void set_settings(const termios& settings) const;

private:
    int master_ = -1;
    int terminal_ = -1;
    std::string path_;
};

}  // namespace comset_test
