// The Win32 serial service on a port that leads to a pseudo-terminal, and how a port
// index names its device.
#include <gtest/gtest.h>

#include <array>

#include "platform/serial_port.h"
#include "tests/comset/win_port.h"

namespace {

using comset_test::port_device;
using comset_test::port_settings;

#define REQUIRE_PTY_PORT(number)                                              \
    const std::optional<int> number##_found = comset_test::pty_port_number(); \
    if (!number##_found)                                                      \
        GTEST_SKIP() << "no COM port leads to a pseudo-terminal here "        \
                        "(scripts/windows-test.sh links one)";                \
    const int number = *number##_found

TEST(SerialPort, PortIndexNamesTheDevice) {
    EXPECT_EQ(platform::serial_device_name(0), "\\\\.\\COM1");
    EXPECT_EQ(platform::serial_device_name(9), "\\\\.\\COM10");
    EXPECT_EQ(platform::serial_device_name(11), "\\\\.\\COM12");
}

TEST(SerialPort, SetsEverySpeedAndStopBits) {
    REQUIRE_PTY_PORT(number);
    constexpr std::array<DWORD, 8> speeds = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    for (unsigned code = 0; code < speeds.size(); ++code) {
        SCOPED_TRACE(code);
        const unsigned stop_bit_code = code % 2;
        const auto byte = static_cast<std::uint8_t>(code << 5 | stop_bit_code << 2 | 3);
        const platform::SerialPortResult r =
            platform::initialise_serial_device(port_device(number), byte);
        EXPECT_EQ(r.failure, "");
        EXPECT_EQ(r.device, port_device(number));
        EXPECT_EQ(r.modem_status, 0);  // no modem lines on a pseudo-terminal
        const DCB now = port_settings(number);
        EXPECT_EQ(now.BaudRate, speeds[code]);
        EXPECT_EQ(now.StopBits, stop_bit_code ? TWOSTOPBITS : ONESTOPBIT);
        EXPECT_EQ(now.ByteSize, 8);
        EXPECT_EQ(now.Parity, NOPARITY);
    }
}

TEST(SerialPort, NamesWhatThePortDidNotTake) {
    REQUIRE_PTY_PORT(number);
    // 1200 baud, odd parity, one stop bit, 5 data bits: a pseudo-terminal keeps 8 bits
    // and no parity.
    const platform::SerialPortResult r =
        platform::initialise_serial_device(port_device(number), 4 << 5 | 1 << 3 | 0);
    EXPECT_EQ(r.failure, "did not take 5 data bits, odd parity");
    EXPECT_EQ(port_settings(number).BaudRate, 1200u);
}

TEST(SerialPort, ReportsAPortThatCannotBeOpenedOrProgrammed) {
    // No such device at all.
    const platform::SerialPortResult missing =
        platform::initialise_serial_device("\\\\.\\NOSUCHPORT", 0xe3);
    EXPECT_NE(missing.failure, "");
    EXPECT_EQ(missing.modem_status, 0);
    // A device that is no serial port: the null device.
    const platform::SerialPortResult null_device = platform::initialise_serial_device("NUL", 0xe3);
    EXPECT_NE(null_device.failure, "");
    EXPECT_EQ(null_device.modem_status, 0);
    EXPECT_NE(missing.failure, null_device.failure);
}

}  // namespace
