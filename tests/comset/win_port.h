// The serial port that stands for a pseudo-terminal in the Windows tests, and its
// settings read the way any Windows program reads them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace comset_test {

/// The number n of the port COMn that leads to a pseudo-terminal (under wine the
/// prefix's comn link), from the variable BBS_PTY_COM_PORT; nothing when unset.
std::optional<int> pty_port_number();

/// The device path \\.\COMn of port n.
std::string port_device(int number);

/// The settings of the port now, read through a handle of its own. Throws when the
/// port cannot be opened or read.
DCB port_settings(int number);

/// Replaces the settings of the port. Throws when the port does not take them.
void set_port_settings(int number, const DCB& settings);

}  // namespace comset_test
