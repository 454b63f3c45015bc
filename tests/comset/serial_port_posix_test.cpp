// The termios serial service on a pseudo-terminal, and how a port index finds its device.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <array>
#include <optional>
#include <string>

#include "platform/serial_port.h"
#include "tests/comset/pty.h"

namespace {

TEST(SerialPort, SetsEverySpeedAndStopBits) {
    constexpr std::array<speed_t, 8> speeds = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
    comset_test::Pty pty;
    for (unsigned code = 0; code < speeds.size(); ++code) {
        SCOPED_TRACE(code);
        const unsigned stop_bit_code = code % 2;
        const auto byte = static_cast<std::uint8_t>(code << 5 | stop_bit_code << 2 | 3);
        const platform::SerialPortResult r = platform::initialise_serial_device(pty.path(), byte);
        EXPECT_EQ(r.failure, "");
        EXPECT_EQ(r.device, pty.path());
        EXPECT_EQ(r.modem_status, 0);  // no modem lines on a pseudo-terminal
        const termios now = pty.settings();
        EXPECT_EQ(cfgetospeed(&now), speeds[code]);
        EXPECT_EQ(cfgetispeed(&now), speeds[code]);
        EXPECT_EQ((now.c_cflag & CSTOPB) != 0, stop_bit_code == 1);
    }
}

TEST(SerialPort, NamesWhatThePortDidNotTake) {
    comset_test::Pty pty;
    // 1200 baud, odd parity, one stop bit, 5 data bits: a pseudo-terminal keeps 8 bits
    // and no parity.
    const platform::SerialPortResult r =
        platform::initialise_serial_device(pty.path(), 4 << 5 | 1 << 3 | 0);
    EXPECT_EQ(r.failure, "did not take 5 data bits, odd parity");
    const termios now = pty.settings();
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B1200));
}

/// Sets or clears an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SerialPort, PortIndexFindsItsDevice) {
    {
        ScopedVariable com7("COM7", nullptr);
        EXPECT_EQ(platform::serial_device_name(6), "/dev/ttyS6");
    }
    {
        ScopedVariable com7("COM7", "/dev/ttyUSB0");
        ScopedVariable com1("COM1", "/dev/ttyUSB1");
        EXPECT_EQ(platform::serial_device_name(6), "/dev/ttyUSB0");
        EXPECT_EQ(platform::serial_device_name(0), "/dev/ttyUSB1");
    }
    ScopedVariable com12("COM12", nullptr);
    EXPECT_EQ(platform::serial_device_name(11), "/dev/ttyS11");
}

}  // namespace
