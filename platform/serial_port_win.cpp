// The serial port service on Windows: the parameter byte becomes speed, parity, stop
// bits and word length in the port's DCB, through the Win32 communications API.
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "platform/serial_settings.h"

namespace platform {

namespace {

using namespace serial;

/// A port opened for reading and writing, closed when it goes out of scope.
struct PortHandle {
    HANDLE handle;
    explicit PortHandle(const std::string& device)
        : handle(CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr)) {}
    PortHandle(const PortHandle&) = delete;
    PortHandle& operator=(const PortHandle&) = delete;
    ~PortHandle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// Speed codes 0 to 7 of the parameter byte, bits 7-5.
constexpr std::array<DWORD, 8> speed_values = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

// Word-length codes 0 to 3 of the parameter byte, bits 1-0.
constexpr std::array<BYTE, 4> word_length_values = {5, 6, 7, 8};

// Parity codes 0 to 3 of the parameter byte, bits 4-3: both even codes mean no parity.
// The DCB's values NOPARITY 0, ODDPARITY 1, EVENPARITY 2 follow the order of Parity.
constexpr std::array<BYTE, 4> parity_values = {NOPARITY, ODDPARITY, NOPARITY, EVENPARITY};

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
    settings.BaudRate = speed_values[wanted.speed_code];
    settings.ByteSize = word_length_values[wanted.word_length_code];
    settings.Parity = parity_values[wanted.parity_code];
    settings.StopBits = stop_bit_values[wanted.stop_bit_code];
}

/// The settings that the port did not take, in words ("7 data bits, even parity");
/// empty when it took them all.
std::string settings_not_taken(const DCB& now, const LineSettings& wanted) {
    std::vector<const char*> missed;
    if (now.BaudRate != speed_values[wanted.speed_code])
        missed.push_back(speed_names[wanted.speed_code]);
    if (now.ByteSize != word_length_values[wanted.word_length_code])
        missed.push_back(word_length_names[wanted.word_length_code]);
    const BYTE parity = parity_values[wanted.parity_code];
    if (now.Parity != parity) missed.push_back(parity_names[parity]);
    if (now.StopBits != stop_bit_values[wanted.stop_bit_code])
        missed.push_back(stop_bit_names[wanted.stop_bit_code]);
    return join_names(missed);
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

std::uint8_t line_status_of(HANDLE port) {
    DWORD errors = 0;
    COMSTAT state{};
    if (!ClearCommError(port, &errors, &state) || state.cbOutQue != 0) return 0;
    return line_transmitter_empty;
}

}  // namespace

std::string serial_device_name(int port_index) {
    // The device namespace reaches every port, COM10 and up included.
    return "\\\\.\\COM" + std::to_string(port_index + 1);
}

SerialPortResult initialise_serial_device(const std::string& device, std::uint8_t parameter_byte) {
    SerialPortResult result;
    result.device = device;
    PortHandle port(device);
    if (port.handle == INVALID_HANDLE_VALUE) {
        result.failure = error_text(GetLastError());
        return result;
    }
    const LineSettings wanted = decode(parameter_byte);
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(port.handle, &settings)) {
        result.failure = error_text(GetLastError());
        return result;
    }
    apply(settings, wanted);
    if (!SetCommState(port.handle, &settings)) {
        result.failure = error_text(GetLastError());
        return result;
    }
    // A port may take only part of the settings and still report success.
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(port.handle, &now)) {
        result.failure = error_text(GetLastError());
        return result;
    }
    const std::string missed = settings_not_taken(now, wanted);
    if (!missed.empty()) result.failure = "did not take " + missed;
    result.modem_status = modem_status_of(port.handle);
    result.line_status = line_status_of(port.handle);
    return result;
}

}  // namespace platform
