// Standard output through OutputBuf: every byte in order, and a failed write kept and
// told on the error stream.
#include "platform/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/test_support.h"

#ifdef _WIN32
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Opens path write-only, created or emptied, readable and writable by the owner only. On Windows
// it uses binary mode so that no LF gains a CR. It returns -1 on failure.
int open_for_writing(const std::string& path) {
#ifdef _WIN32
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
#else
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
}

void close_descriptor(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

// The pieces mix operator<< on strings with single put calls. An explicit flush comes in the
// middle, then more text, so finish has to write out what is still buffered.
TEST(StandardOutput, EveryByteArrivesInOrder) {
    test_support::TempDir dir;
    const std::string path = (dir / "out").string();
    const int fd = open_for_writing(path);
    ASSERT_GE(fd, 0);
    std::string expected;
    {
        platform::StandardOutput out(fd);
        // Short pieces, single characters and one piece larger than the buffer.
        for (int i = 0; i < 3000; ++i) {
            const std::string piece = "line " + std::to_string(i) + "\n";
            out.stream() << piece;
            expected += piece;
            out.stream().put('x');
            expected += 'x';
        }
        const std::string large(20000, 'L');
        out.stream() << large << std::flush;
        expected += large;
        out.stream() << "end";
        expected += "end";
        std::ostringstream errors;
        // Success means finish returns true and leaves the error stream empty.
        EXPECT_TRUE(out.finish("prog", errors));
        EXPECT_EQ(errors.str(), "");
    }
    // The test opened fd, so the test closes it, and only after out has left its scope.
    close_descriptor(fd);
    EXPECT_EQ(test_support::read_file(path), expected);
}

#ifndef _WIN32
TEST(StandardOutput, AFullDiskIsToldWithItsReason) {
    // /dev/full can be opened, but every write to it fails with ENOSPC. finish therefore returns
    // false, and its message carries the system's text for that error.
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    platform::StandardOutput out(fd);
    out.stream() << "a line that cannot be written\n";
    std::ostringstream errors;
    EXPECT_FALSE(out.finish("prog", errors));
    EXPECT_EQ(errors.str(), "prog: write error: No space left on device\n");
    // After the failure the stream itself is left failed, so code that checks the stream sees the
    // failure too.
    EXPECT_FALSE(out.stream());
    close(fd);
}

TEST(StandardOutput, AFailureAfterMuchOutputKeepsTheFirstReason) {
    // A pipe whose reader is gone, with the signal ignored as a caller may have it.
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    platform::StandardOutput out(ends[1]);
    // 10000 lines of 11 bytes make 110000 bytes sent to a pipe with no reader. With SIGPIPE
    // ignored, each write fails with EPIPE instead of ending the process.
    for (int i = 0; i < 10000; ++i) out.stream() << "many lines\n";
    std::ostringstream errors;
    EXPECT_FALSE(out.finish("prog", errors));
    // Exactly one line is written, with the reason of the failure.
    EXPECT_EQ(errors.str(), "prog: write error: Broken pipe\n");
    close(ends[1]);
}

#if defined(F_GETPIPE_SZ)
TEST(StandardOutput, APipeIsWidenedWhereTheHostAllows) {
    // The most an unprivileged process may ask for; root may ask for more.
    const std::string most = test_support::read_file("/proc/sys/fs/pipe-max-size");
    // Widening is expected only for root or when the system limit reaches pipe_room. For example,
    // a limit of 1048576 read from the proc file allows any pipe_room up to that size.
    const bool allowed = geteuid() == 0 || std::stoul(most) >= platform::StandardOutput::pipe_room;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int before = fcntl(ends[1], F_GETPIPE_SZ);
    // The pipe must start smaller than pipe_room; otherwise a widening could not be told apart
    // from the default.
    ASSERT_LT(before, static_cast<int>(platform::StandardOutput::pipe_room));
    {
        platform::StandardOutput out(ends[1]);
        if (allowed) {
            EXPECT_GE(fcntl(ends[1], F_GETPIPE_SZ), static_cast<int>(platform::StandardOutput::pipe_room));
        } else {
            EXPECT_EQ(fcntl(ends[1], F_GETPIPE_SZ), before);
        }
        // Written through as before.
        out.stream() << "through the pipe\n";
        std::ostringstream errors;
        EXPECT_TRUE(out.finish("prog", errors));
    }
    char got[64] = {};
    // "through the pipe\n" is 16 characters plus the newline, which makes 17. got starts as all
    // NULs, so the text read in is terminated for EXPECT_STREQ.
    EXPECT_EQ(read(ends[0], got, sizeof got), 17);
    EXPECT_STREQ(got, "through the pipe\n");
    close(ends[0]);
    close(ends[1]);
}
#endif
#endif

}  // namespace
