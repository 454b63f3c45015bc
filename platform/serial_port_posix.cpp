// The serial port service on a POSIX terminal device: the parameter byte becomes
// speed, parity, stop bits and word length in the device's termios settings.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/serial_port.h"
#include "platform/serial_port_host.h"

namespace platform {

namespace serial {

namespace {

/// A port, open for reading and writing, closed when it goes out of scope.
struct PortHandle {
    int fd = -1;
    // O_NOCTTY: never made the controlling terminal. O_NONBLOCK: the open does not
    // wait for carrier; the flag belongs to this open file alone and goes with it.
    // The port's settings other than speed, word length, parity and stop bits are
    // left as they were.
    explicit PortHandle(const std::string& device)
        : fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    PortHandle(const PortHandle&) = delete;
    PortHandle& operator=(const PortHandle&) = delete;
    ~PortHandle() {
        // The port was only programmed: nothing written to it can be lost in the close.
        if (fd >= 0) (void)close(fd);
    }
};

// Speed codes 0 to 7 of the parameter byte, bits 7-5.
constexpr std::array<speed_t, 8> speed_values = {B110,  B150,  B300,  B600,
                                                 B1200, B2400, B4800, B9600};

// Word-length codes 0 to 3 of the parameter byte, bits 1-0.
constexpr std::array<tcflag_t, 4> word_length_values = {CS5, CS6, CS7, CS8};

void apply(termios& settings, const LineSettings& wanted) {
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    settings.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    settings.c_cflag |= word_length_values[wanted.word_length_code];
    switch (parity_of_code[wanted.parity_code]) {
        case Parity::odd:
            settings.c_cflag |= PARENB | PARODD;
            break;
        case Parity::even:
            settings.c_cflag |= PARENB;
            break;
        case Parity::none:
        case Parity::other:
            break;
    }
    if (wanted.stop_bit_code) settings.c_cflag |= CSTOPB;
    cfsetispeed(&settings, speed_values[wanted.speed_code]);
    cfsetospeed(&settings, speed_values[wanted.speed_code]);
}

/// The baud rate of a speed among the eight, else 0.
unsigned baud_of(speed_t speed) {
    for (std::size_t code = 0; code < speed_values.size(); ++code) {
        if (speed_values[code] == speed) return speed_baud[code];
    }
    return 0;
}

PortSettings read_back(const termios& now) {
    PortSettings settings;
    const speed_t output_speed = cfgetospeed(&now);
    const speed_t input_speed = cfgetispeed(&now);
    // An input speed of 0 means the same as the output speed.
    if (input_speed == output_speed || input_speed == B0) settings.speed = baud_of(output_speed);
    for (std::size_t code = 0; code < word_length_values.size(); ++code) {
        if ((now.c_cflag & CSIZE) == word_length_values[code])
            settings.data_bits = 5 + static_cast<unsigned>(code);
    }
    if (!(now.c_cflag & PARENB)) {
        settings.parity = Parity::none;
    } else {
        settings.parity = (now.c_cflag & PARODD) ? Parity::odd : Parity::even;
#ifdef CMSPAR
        // Mark or space parity.
        if (now.c_cflag & CMSPAR) settings.parity = Parity::other;
#endif
    }
    settings.stop_bits = (now.c_cflag & CSTOPB) ? 2 : 1;
    return settings;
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

}  // namespace

ProgrammedPort program_port(const std::string& device, const LineSettings& wanted) {
    ProgrammedPort result;
    PortHandle port(device);
    termios settings{};
    if (port.fd < 0 || tcgetattr(port.fd, &settings) != 0) {
        result.failure = std::strerror(errno);
        return result;
    }
    apply(settings, wanted);
    termios now{};
    if (tcsetattr(port.fd, TCSANOW, &settings) != 0 || tcgetattr(port.fd, &now) != 0) {
        result.failure = std::strerror(errno);
        return result;
    }
    result.now = read_back(now);
    result.modem_status = modem_status_of(port.fd);
    return result;
}

}  // namespace serial

std::string serial_device_name(int port_index) {
    const std::string variable = "COM" + std::to_string(port_index + 1);
    if (const char* device = std::getenv(variable.c_str())) return device;
    return "/dev/ttyS" + std::to_string(port_index);
}

std::string_view serial_device_rule() {
    return "The device for port n is named by the variable COMn, else it is /dev/ttyS(n-1).\n";
}

}  // namespace platform
