// comset: the built program on a COM port that leads to a pseudo-terminal (Windows,
// under wine), its settings read back through the port itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/comset/win_port.h"
#include "tests/support/test_support.h"

namespace {

using comset_test::port_settings;
using test_support::host_text;

#define REQUIRE_PTY_PORT(number)                                              \
    const std::optional<int> number##_found = comset_test::pty_port_number(); \
    if (!number##_found)                                                      \
        GTEST_SKIP() << "no COM port leads to a pseudo-terminal here "        \
                        "(scripts/windows-test.sh links one)";                \
    const int number = *number##_found

test_support::RunResult run_comset(const std::string& spec) {
    test_support::TempDir dir;
    return test_support::run_program(test_support::program_path("comset"), {spec}, "", dir.path());
}

/// Settings unlike the defaults in fields that comset must leave alone.
DCB unusual_settings(int number) {
    DCB s = port_settings(number);
    s.BaudRate = 2400;
    s.StopBits = TWOSTOPBITS;
    s.fOutX = !s.fOutX;
    s.fInX = !s.fInX;
    s.fOutxCtsFlow = !s.fOutxCtsFlow;
    s.XonChar = 0x11;
    s.XoffChar = 0x13;
    comset_test::set_port_settings(number, s);
    return port_settings(number);
}

/// Every field but the four that comset sets.
void expect_same_except_line(DCB before, DCB after) {
    for (DCB* s : {&before, &after}) {
        s->BaudRate = 0;
        s->ByteSize = 0;
        s->Parity = 0;
        s->StopBits = 0;
    }
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
}

TEST(ComsetProgram, SetsSpeedAndStopBitsAndNothingElse) {
    REQUIRE_PTY_PORT(number);
    const std::string port = "COM" + std::to_string(number);
    const DCB before = unusual_settings(number);
    const auto r = run_comset("com" + std::to_string(number) + ":9600,n,8,1");
    EXPECT_EQ(r.output, host_text("     " + port + ":96,N,8,1 = e3\n"));
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.status, 0);  // a pseudo-terminal has no modem lines
    const DCB after = port_settings(number);
    EXPECT_EQ(after.BaudRate, 9600u);
    EXPECT_EQ(after.StopBits, ONESTOPBIT);
    EXPECT_EQ(after.ByteSize, 8);
    EXPECT_EQ(after.Parity, NOPARITY);
    expect_same_except_line(before, after);

    const auto two = run_comset(port + ":110,N,8,2");
    EXPECT_EQ(two.output, host_text("     " + port + ":11,N,8,2 = 7\n"));
    EXPECT_EQ(two.status, 0);
    const DCB last = port_settings(number);
    EXPECT_EQ(last.BaudRate, 110u);
    EXPECT_EQ(last.StopBits, TWOSTOPBITS);
}

TEST(ComsetProgram, ReportsSettingsThePortDidNotTake) {
    // A pseudo-terminal always keeps 8 data bits and no parity.
    REQUIRE_PTY_PORT(number);
    const std::string port = "COM" + std::to_string(number);
    const auto r = run_comset(port + ":300,E,7,2");
    EXPECT_EQ(r.output, host_text("     " + port + ":30,E,7,2 = 5e\ncomset: " + port + " (\\\\.\\" +
                                  port + "): did not take 7 data bits, even parity\n"));
    EXPECT_EQ(r.status, 1);
    const DCB after = port_settings(number);
    EXPECT_EQ(after.BaudRate, 300u);
    EXPECT_EQ(after.StopBits, TWOSTOPBITS);
}

TEST(ComsetProgram, FailedCheckLeavesThePortUntouched) {
    REQUIRE_PTY_PORT(number);
    const std::string port = "COM" + std::to_string(number);
    const DCB before = unusual_settings(number);
    for (const std::string& spec :
         {port + ":9600,N,6,1", port + ":19200,N,8,1", port + ":9600,N,8"}) {
        SCOPED_TRACE(spec);
        const auto r = run_comset(spec);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output.find(port + ":"), std::string::npos) << r.output;
        const DCB after = port_settings(number);
        EXPECT_EQ(after.BaudRate, 2400u);
        EXPECT_EQ(after.StopBits, TWOSTOPBITS);
        expect_same_except_line(before, after);
    }
}

TEST(ComsetProgram, ReportsAPortThatIsNoSerialPort) {
    // Under the test prefix every other port leads to /dev/null; on a machine of its
    // own a port that is missing fails the same way, at its open.
    REQUIRE_PTY_PORT(number);
    const int other = number == 3 ? 4 : 3;
    const std::string port = "COM" + std::to_string(other);
    const auto r = run_comset(port + ":9600,N,8,1");
    const std::string first = host_text("     " + port + ":96,N,8,1 = e3\n");
    ASSERT_EQ(r.output.substr(0, first.size()), first);
    const std::string second = r.output.substr(first.size());
    EXPECT_EQ(second.rfind("comset: " + port + " (\\\\.\\" + port + "): ", 0), 0u) << second;
    EXPECT_EQ(second.size() >= 2 ? second.substr(second.size() - 2) : "", "\r\n") << second;
    EXPECT_EQ(r.status, 1);
}

}  // namespace
