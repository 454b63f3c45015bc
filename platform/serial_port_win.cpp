// The serial port service on Windows: the parameter byte becomes speed, parity, stop
// bits and word length in the port's DCB, through the Win32 communications API.
#include <windows.h>

#include <array>
#include <string>

#include "platform/serial_port.h"
#include "platform/serial_port_host.h"

namespace platform {

namespace serial {

namespace {

/// A port opened for reading and writing, closed when it goes out of scope.
struct PortHandle {
    HANDLE handle;
    explicit PortHandle(const std::string& device)
        : handle(CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr)) {}
    PortHandle(const PortHandle&) = delete;
    PortHandle& operator=(const PortHandle&) = delete;
    ~PortHandle() {
        // The port was only programmed: nothing written to it can be lost in the close.
        if (handle != INVALID_HANDLE_VALUE) (void)CloseHandle(handle);
    }
};

// Word-length codes 0 to 3 of the parameter byte, bits 1-0.
constexpr std::array<BYTE, 4> word_length_values = {5, 6, 7, 8};

// The DCB's parity values by Parity (none, odd, even); mark and space come after them.
constexpr std::array<BYTE, 3> parity_values = {NOPARITY, ODDPARITY, EVENPARITY};

// Stop-bit codes 0 and 1 of the parameter byte, bit 2.
constexpr std::array<BYTE, 2> stop_bit_values = {ONESTOPBIT, TWOSTOPBITS};

/// The system's text for error code, without the line end it comes with.
std::string error_text(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length)
                                                         : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

void apply(DCB& settings, const LineSettings& wanted) {
    settings.BaudRate = speed_baud[wanted.speed_code];
    settings.ByteSize = word_length_values[wanted.word_length_code];
    settings.Parity = parity_values[static_cast<int>(parity_of_code[wanted.parity_code])];
    settings.StopBits = stop_bit_values[wanted.stop_bit_code];
}

PortSettings read_back(const DCB& now) {
    PortSettings settings;
    settings.speed = now.BaudRate;
    settings.data_bits = now.ByteSize;
    for (std::size_t parity = 0; parity < parity_values.size(); ++parity) {
        if (now.Parity == parity_values[parity]) settings.parity = static_cast<Parity>(parity);
    }
    if (now.StopBits == ONESTOPBIT) settings.stop_bits = 1;
    if (now.StopBits == TWOSTOPBITS) settings.stop_bits = 2;
    return settings;
}

std::uint8_t modem_status_of(HANDLE port) {
    DWORD lines = 0;
    // A port that cannot tell its modem lines reports none set.
    if (!GetCommModemStatus(port, &lines)) return 0;
    std::uint8_t status = 0;
    if (lines & MS_RLSD_ON) status |= modem_dcd;
    if (lines & MS_RING_ON) status |= modem_ri;
    if (lines & MS_DSR_ON) status |= modem_dsr;
    if (lines & MS_CTS_ON) status |= modem_cts;
    return status;
}

}  // namespace

ProgrammedPort program_port(const std::string& device, const LineSettings& wanted) {
    ProgrammedPort result;
    PortHandle port(device);
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (port.handle == INVALID_HANDLE_VALUE || !GetCommState(port.handle, &settings)) {
        result.failure = error_text(GetLastError());
        return result;
    }
    apply(settings, wanted);
    DCB now{};
    now.DCBlength = sizeof now;
    if (!SetCommState(port.handle, &settings) || !GetCommState(port.handle, &now)) {
        result.failure = error_text(GetLastError());
        return result;
    }
    result.now = read_back(now);
    result.modem_status = modem_status_of(port.handle);
    return result;
}

}  // namespace serial

std::string serial_device_name(int port_index) {
    // The device namespace reaches every port, COM10 and up included.
    return "\\\\.\\COM" + std::to_string(port_index + 1);
}

std::string_view serial_device_rule() {
    return "Port n is the Windows port COMn (\\\\.\\COMn); no variable is read.\n";
}

}  // namespace platform
