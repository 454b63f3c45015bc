// The serial port that stands for a pseudo-terminal in the Windows tests.
#include "tests/comset/win_port.h"

#include <cstdlib>
#include <stdexcept>

namespace comset_test {

namespace {

/// The port opened on its own handle, closed when it goes.
struct Port {
    // Opened with share mode 0, so the port is held exclusively while this Port lives.
    HANDLE handle;
    explicit Port(int number)
        : handle(CreateFileA(port_device(number).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr)) {
        // Throwing here means no Port ever holds an invalid handle, so the destructor only closes
        // one that was opened.
        if (handle == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot open " + port_device(number));
    }
    // Copying is deleted so that each handle is closed exactly once.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() { CloseHandle(handle); }
};

}  // namespace

std::optional<int> pty_port_number() {
    const char* number = std::getenv("BBS_PTY_COM_PORT");
    // An empty value counts the same as an unset one.
    if (number == nullptr || *number == '\0') return std::nullopt;
    // atoi turns text that is not a number into 0, which gives port 0 rather than nothing.
    return std::atoi(number);
}

// For example, 12 gives \\.\COM12.
std::string port_device(int number) { return "\\\\.\\COM" + std::to_string(number); }

DCB port_settings(int number) {
    Port port(number);
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(port.handle, &settings)) throw std::runtime_error("GetCommState failed");
    return settings;
}

void set_port_settings(int number, const DCB& settings) {
    Port port(number);
    // SetCommState takes a non-const pointer, so a copy is passed, and the message below reads its
    // fields.
    DCB copy = settings;
    if (!SetCommState(port.handle, &copy))
        throw std::runtime_error("SetCommState failed: error " + std::to_string(GetLastError()) +
                                 ", speed " + std::to_string(copy.BaudRate) + ", " +
                                 std::to_string(copy.ByteSize) + " bits, parity " +
                                 std::to_string(copy.Parity) + ", stop bits " +
                                 std::to_string(copy.StopBits));
}

}  // namespace comset_test
