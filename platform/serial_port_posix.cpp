// The serial port service on a POSIX terminal device: the parameter byte becomes
// speed, parity, stop bits and word length in the device's termios settings.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/serial_settings.h"

namespace platform {

namespace {

using namespace serial;

/// A port opened without waiting for carrier, closed when it goes out of scope.
struct PortHandle {
    int fd = -1;
    explicit PortHandle(const std::string& device)
        // Not made the controlling terminal, and no wait for carrier on the way in.
        : fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    PortHandle(const PortHandle&) = delete;
    PortHandle& operator=(const PortHandle&) = delete;
    ~PortHandle() {
        if (fd < 0) return;
        // Non-blocking mode served only to open without waiting for carrier: the port
        // is handed back as an ordinary blocking one.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        close(fd);
    }
};

// Speed codes 0 to 7 of the parameter byte, bits 7-5.
constexpr std::array<speed_t, 8> speed_values = {B110,  B150,  B300,  B600,
                                                 B1200, B2400, B4800, B9600};

// Word-length codes 0 to 3 of the parameter byte, bits 1-0.
constexpr std::array<tcflag_t, 4> word_length_values = {CS5, CS6, CS7, CS8};

Parity parity_of(const termios& settings) {
    if (!(settings.c_cflag & PARENB)) return Parity::none;
#ifdef CMSPAR
    // Mark or space parity is neither odd nor even; count it as no parity asked for.
    if (settings.c_cflag & CMSPAR) return Parity::none;
#endif
    return (settings.c_cflag & PARODD) ? Parity::odd : Parity::even;
}

void apply(termios& settings, const LineSettings& wanted) {
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    settings.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    settings.c_cflag |= word_length_values[wanted.word_length_code];
    switch (parity_of_code[wanted.parity_code]) {
        case Parity::none:
            break;
        case Parity::odd:
            settings.c_cflag |= PARENB | PARODD;
            break;
        case Parity::even:
            settings.c_cflag |= PARENB;
            break;
    }
    if (wanted.stop_bit_code) settings.c_cflag |= CSTOPB;
    cfsetispeed(&settings, speed_values[wanted.speed_code]);
    cfsetospeed(&settings, speed_values[wanted.speed_code]);
}

/// The settings that the device did not take, in words ("7 data bits, even parity");
/// empty when it took them all.
std::string settings_not_taken(const termios& now, const LineSettings& wanted) {
    std::vector<const char*> missed;
    const speed_t speed = speed_values[wanted.speed_code];
    const speed_t input_speed = cfgetispeed(&now);
    // An input speed of 0 means the same as the output speed.
    if (cfgetospeed(&now) != speed || (input_speed != speed && input_speed != B0))
        missed.push_back(speed_names[wanted.speed_code]);
    if ((now.c_cflag & CSIZE) != word_length_values[wanted.word_length_code])
        missed.push_back(word_length_names[wanted.word_length_code]);
    const Parity parity = parity_of_code[wanted.parity_code];
    if (parity_of(now) != parity) missed.push_back(parity_names[static_cast<int>(parity)]);
    if (((now.c_cflag & CSTOPB) != 0) != (wanted.stop_bit_code != 0))
        missed.push_back(stop_bit_names[wanted.stop_bit_code]);
    return join_names(missed);
}

std::uint8_t modem_status_of(int fd) {
    int lines = 0;
    // A device without modem lines (a pseudo-terminal) refuses the request: no lines set.
    if (ioctl(fd, TIOCMGET, &lines) != 0) return 0;
    std::uint8_t status = 0;
    if (lines & TIOCM_CAR) status |= modem_dcd;
    if (lines & TIOCM_RNG) status |= modem_ri;
    if (lines & TIOCM_DSR) status |= modem_dsr;
    if (lines & TIOCM_CTS) status |= modem_cts;
    return status;
}

std::uint8_t line_status_of(int fd) {
    int waiting = 0;
    if (ioctl(fd, TIOCOUTQ, &waiting) != 0 || waiting != 0) return 0;
    return line_transmitter_empty;
}

}  // namespace

std::string serial_device_name(int port_index) {
    const std::string variable = "COM" + std::to_string(port_index + 1);
    if (const char* device = std::getenv(variable.c_str())) return device;
    return "/dev/ttyS" + std::to_string(port_index);
}

SerialPortResult initialise_serial_device(const std::string& device, std::uint8_t parameter_byte) {
    SerialPortResult result;
    result.device = device;
    PortHandle port(device);
    if (port.fd < 0) {
        result.failure = std::strerror(errno);
        return result;
    }
    const LineSettings wanted = decode(parameter_byte);
    termios settings{};
    if (tcgetattr(port.fd, &settings) != 0) {
        result.failure = std::strerror(errno);
        return result;
    }
    apply(settings, wanted);
    if (tcsetattr(port.fd, TCSANOW, &settings) != 0) {
        result.failure = std::strerror(errno);
        return result;
    }
    // A device may take only part of the settings and still report success.
    termios now{};
    if (tcgetattr(port.fd, &now) != 0) {
        result.failure = std::strerror(errno);
        return result;
    }
    const std::string missed = settings_not_taken(now, wanted);
    if (!missed.empty()) result.failure = "did not take " + missed;
    result.modem_status = modem_status_of(port.fd);
    result.line_status = line_status_of(port.fd);
    return result;
}

}  // namespace platform
