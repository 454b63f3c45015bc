// comset: the built program on a pseudo-terminal named by COM1 (POSIX).
#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "tests/comset/pty.h"
#include "tests/support/test_support.h"

namespace {

// The built program on a pseudo-terminal named by COM1.

/// The control flags that comset may change: speed, word length, parity, stop bits.
tcflag_t line_flags() {
    // The bits of c_cflag that comset may set or clear; expect_same_except_line masks them out of
    // both sides, so any other control flag that changes still fails the test. Where CBAUD and
    // CIBAUD are defined, the speed is kept in c_cflag itself, so those bits are masked too.
    tcflag_t flags = CSIZE | PARENB | PARODD | CSTOPB;
#ifdef CMSPAR
    flags |= CMSPAR;
#endif
#ifdef CBAUD
    flags |= CBAUD;
#endif
#ifdef CIBAUD
    flags |= CIBAUD;
#endif
    return flags;
}

/// Settings unlike the defaults in every flag that comset must leave alone.
termios unusual_settings(const comset_test::Pty& pty) {
    // Each flag is flipped from whatever the pseudo-terminal starts with, so a comset that reset
    // the port to defaults would show up as a difference. Two stop bits and 2400 baud make the
    // later 9600,N,8,1 a real change.
    termios s = pty.settings();
    s.c_iflag ^= IXON | ICRNL;
    s.c_oflag ^= OPOST;
    s.c_lflag ^= ECHO | ICANON;
    s.c_cflag ^= CLOCAL | HUPCL;
    s.c_cc[VMIN] = 3;
    s.c_cc[VTIME] = 7;
    s.c_cflag |= CSTOPB;
    cfsetispeed(&s, B2400);
    cfsetospeed(&s, B2400);
    // The settings are read back after being applied, because the terminal may not keep every
    // flag; later checks compare against what it actually holds.
    pty.set_settings(s);
    return pty.settings();
}

void expect_same_except_line(const termios& before, const termios& after) {
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    // Only c_cflag is masked; the other flag words and the whole c_cc array must match exactly.
    EXPECT_EQ(before.c_cflag & ~line_flags(), after.c_cflag & ~line_flags());
    EXPECT_EQ(0, std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc));
}

/// Runs the built comset on spec with the port variables in env.
test_support::RunResult run_comset_program(const std::string& spec,
                                           const std::map<std::string, std::string>& env) {
    test_support::TempDir dir;
    return test_support::run_program(test_support::program_path("comset"), {spec}, "", dir.path(),
                                     env);
}

test_support::RunResult run_comset_on(const comset_test::Pty& pty, const std::string& spec) {
    // Only COM1 is set, to the terminal side, so comset finds the port through this variable.
    return run_comset_program(spec, {{"COM1", pty.path()}});
}

TEST(ComsetProgram, SetsSpeedAndStopBitsAndNothingElse) {
    comset_test::Pty pty;
    const termios before = unusual_settings(pty);
    // 9600 is speed code 7 (0xe0), N is parity code 0, one stop bit is 0 and 8 bits is word code
    // 3, giving 0xe3. The echoed speed keeps only its first two digits.
    const auto r = run_comset_on(pty, "com1:9600,n,8,1");
    EXPECT_EQ(r.output, "     COM1:96,N,8,1 = e3\n");
    EXPECT_EQ(r.errors, "");
    // A successful run exits with the modem status the port reports.
    EXPECT_EQ(r.status, 0);  // a pseudo-terminal has no modem lines
    const termios after = pty.settings();
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    EXPECT_FALSE(after.c_cflag & CSTOPB);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(after.c_cflag & PARENB);
    expect_same_except_line(before, after);

    // 110 is code 0, 8 bits is 3 and two stop bits add 0x04, so the byte is 0x07, printed in hex
    // without a leading zero.
    const auto two = run_comset_on(pty, "COM1:110,N,8,2");
    EXPECT_EQ(two.output, "     COM1:11,N,8,2 = 7\n");
    EXPECT_EQ(two.status, 0);
    const termios last = pty.settings();
    EXPECT_EQ(cfgetospeed(&last), static_cast<speed_t>(B110));
    EXPECT_TRUE(last.c_cflag & CSTOPB);
}

TEST(ComsetProgram, ReportsSettingsThePortDidNotTake) {
    // A pseudo-terminal always keeps 8 data bits and no parity.
    comset_test::Pty pty;
    // 300 is code 2 (0x40), even is 0x18, two stop bits 0x04 and 7 bits code 2, giving 0x5e.
    // Status 1 comes from the refused settings, while speed and stop bits are still applied.
    const auto r = run_comset_on(pty, "COM1:300,E,7,2");
    EXPECT_EQ(r.output, "     COM1:30,E,7,2 = 5e\ncomset: COM1 (" + pty.path() +
                            "): did not take 7 data bits, even parity\n");
    EXPECT_EQ(r.status, 1);
    const termios after = pty.settings();
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B300));
    EXPECT_TRUE(after.c_cflag & CSTOPB);
}

TEST(ComsetProgram, FailedCheckLeavesThePortUntouched) {
    comset_test::Pty pty;
    const termios before = unusual_settings(pty);
    // Each spec fails a different check: a word length, a speed and a missing stop-bit field. No
    // result line is printed and the port is never touched.
    for (const char* spec : {"COM1:9600,N,6,1", "COM1:19200,N,8,1", "COM1:9600,N,8"}) {
        SCOPED_TRACE(spec);
        const auto r = run_comset_on(pty, spec);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output.find("COM1:"), std::string::npos) << r.output;
        const termios after = pty.settings();
        EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400));
        // Here the whole of c_cflag must match, line bits included, since nothing should have been
        // applied.
        EXPECT_EQ(before.c_cflag, after.c_cflag);
        expect_same_except_line(before, after);
    }
}

TEST(ComsetProgram, PortNumberSelectsItsVariable) {
    comset_test::Pty pty;
    test_support::TempDir dir;
    // COM1 names a path that does not exist, so only COM12's variable can have led to the
    // terminal. 4800 is code 6 (0xc0), plus 0x04 and 0x03, giving 0xc7.
    const auto r =
        run_comset_program("COM12:4800,N,8,2", {{"COM12", pty.path()}, {"COM1", dir / "absent"}});
    EXPECT_EQ(r.output, "     COM12:48,N,8,2 = c7\n");
    EXPECT_EQ(r.status, 0);
    const termios after = pty.settings();
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B4800));
}

TEST(ComsetProgram, ReportsADeviceThatCannotBeOpenedOrProgrammed) {
    test_support::TempDir dir;
    const std::string absent = dir / "absent";
    // The result line is printed before the device is opened, so it appears even when the open
    // fails.
    const auto missing = run_comset_program("COM1:9600,N,8,1", {{"COM1", absent}});
    EXPECT_EQ(missing.output, "     COM1:96,N,8,1 = e3\ncomset: COM1 (" + absent +
                                  "): " + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(missing.status, 1);

    const std::string plain = dir / "plain";
    // A regular file opens but is not a terminal, so programming it fails with ENOTTY. Its content
    // staying empty shows that nothing was written to it.
    test_support::write_file(plain, "");
    const auto not_a_port = run_comset_program("COM1:9600,N,8,1", {{"COM1", plain}});
    EXPECT_EQ(not_a_port.output, "     COM1:96,N,8,1 = e3\ncomset: COM1 (" + plain +
                                     "): " + std::strerror(ENOTTY) + "\n");
    EXPECT_EQ(not_a_port.status, 1);
    EXPECT_EQ(test_support::read_file(plain), "");
}

// A result line that cannot be written is told on standard error and the status is 1,
// whatever the port's modem status; the port is set all the same.
TEST(ComsetProgram, StandardOutputThatFailsIsTold) {
    comset_test::Pty pty;
    test_support::TempDir dir;
    // The shell points standard output at /dev/full, where every write fails with no space left,
    // and exec replaces the shell with comset, so the status seen is comset's own.
    const auto r = test_support::run_program(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", test_support::program_path("comset"),
                    "COM1:4800,N,8,2"},
        "", dir.path(), {{"COM1", pty.path()}});
    EXPECT_EQ(r.errors, "comset: write error: No space left on device\n");
    EXPECT_EQ(r.status, 1);
    const termios after = pty.settings();
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B4800));
    EXPECT_TRUE(after.c_cflag & CSTOPB);
}

}  // namespace
