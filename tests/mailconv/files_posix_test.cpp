// mailconv and the files it replaces on POSIX: owners and modes kept, no link followed,
// and standard output that fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/mailconv/v8_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace v8_fixture;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::string mailconv() { return test_support::program_path("mailconv"); }

/// An index of messages 1 to count on one chain, titled "t1", "t2" and so on.
std::string chain_of(unsigned count) {
    std::string index = v8_header(1, count + 1, count + 1, count);
    for (unsigned m = 1; m <= count; ++m) {
        // (Appended, not "t" + std::string: GCC 12 at -O3 reports a false -Wrestrict.)
        std::string title = "t";
        title += std::to_string(m);
        index += v8_message({.next = m < count ? m + 1 : 0, .msg_number = m, .title = title});
    }
    return index;
}

struct stat status_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Each converted file keeps the mode of the file it replaces and, where mailconv runs
// as root, its owner and group: the BBS's own user can still write what root converted.
TEST(MailconvFiles, ConvertedFilesKeepModeAndOwner) {
    TempDir dir;
    write_file(dir / "MAIL.DAT", chain_of(3));
    struct Case {
        unsigned mode;
        uid_t owner;
        gid_t group;
    };
    const bool as_root = geteuid() == 0;
    const std::vector<Case> cases = {
        {0640, as_root ? 1234u : geteuid(), as_root ? 5678u : getegid()},
        {0444, geteuid(), getegid()},  // read-only stays read-only
        {0604, as_root ? 4321u : geteuid(), getegid()},
    };
    for (unsigned m = 1; m <= cases.size(); ++m) {
        const auto path = dir / std::to_string(m);
        write_file(path, "body " + std::to_string(m));
        if (as_root) {
            ASSERT_EQ(chown(path.c_str(), cases[m - 1].owner, cases[m - 1].group), 0);
        }
        ASSERT_EQ(chmod(path.c_str(), cases[m - 1].mode), 0);
    }

    auto result = test_support::run_program(mailconv(), {"."}, "", dir.path());
    ASSERT_EQ(result.status, 0) << result.output;
    for (unsigned m = 1; m <= cases.size(); ++m) {
        SCOPED_TRACE(m);
        const auto path = dir / std::to_string(m);
        EXPECT_EQ(read_file(path).substr(256), "body " + std::to_string(m));
        const struct stat st = status_of(path);
        EXPECT_EQ(st.st_mode & 07777, cases[m - 1].mode);
        EXPECT_EQ(st.st_uid, cases[m - 1].owner);
        EXPECT_EQ(st.st_gid, cases[m - 1].group);
    }
}

// A NAME.tmp that is a symbolic or a hard link to a file outside the directory is
// removed, not written through: the file it leads to comes out unchanged, and the
// message is converted in a new file.
TEST(MailconvFiles, TemporaryFileIsNeverWrittenThroughALink) {
    TempDir dir;
    const auto box = dir / "box";
    const auto outside = dir / "outside";
    std::filesystem::create_directory(box);
    std::filesystem::create_directory(outside);
    write_file(outside / "a", "precious a");
    write_file(outside / "b", "precious b");
    write_file(box / "MAIL.DAT", chain_of(3));
    for (const char* m : {"1", "2", "3"}) write_file(box / m, std::string("body ") + m);
    std::filesystem::create_symlink(outside / "a", box / "1.tmp");
    std::filesystem::create_hard_link(outside / "b", box / "2.tmp");
    std::filesystem::create_symlink(outside / "nothing", box / "3.tmp");

    auto result = test_support::run_program(mailconv(), {"."}, "", box);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(read_file(outside / "a"), "precious a");
    EXPECT_EQ(read_file(outside / "b"), "precious b");
    EXPECT_FALSE(std::filesystem::exists(outside / "nothing"));
    EXPECT_EQ(names_in(outside), (std::set<std::string>{"a", "b"}));
    for (const char* m : {"1", "2", "3"}) {
        SCOPED_TRACE(m);
        EXPECT_TRUE(S_ISREG(status_of(box / m).st_mode));
        EXPECT_EQ(status_of(box / m).st_nlink, 1u);
        EXPECT_EQ(read_file(box / m).substr(256), std::string("body ") + m);
    }
    EXPECT_EQ(names_in(box), (std::set<std::string>{"1", "2", "3", "MAIL.DAT"}));
}

/// Runs mailconv in dir with its standard output on /dev/full.
test_support::RunResult run_to_full_disk(const std::vector<std::string>& args,
                                         const std::filesystem::path& dir) {
    std::vector<std::string> shell_args = {"-c", "exec \"$0\" \"$@\" >/dev/full", mailconv()};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return test_support::run_program("/bin/sh", shell_args, "", dir);
}

// Output that cannot be written is told on standard error: a run that would have
// succeeded ends with 1 (its files converted all the same), one that failed keeps
// its status.
TEST(MailconvFiles, StandardOutputThatFailsIsTold) {
    TempDir dir;
    write_file(dir / "MAIL.DAT", chain_of(2));
    write_file(dir / "1", "body 1");
    write_file(dir / "2", "body 2");
    const auto converted = run_to_full_disk({"."}, dir.path());
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.errors, "mailconv: write error: No space left on device\n");
    EXPECT_EQ(read_file(dir / "2").substr(256), "body 2");
    EXPECT_EQ(read_file(dir / "MAIL.DAT").size(), 3u * 256);

    const auto refused = run_to_full_disk({"."}, dir.path());  // converted before: refused
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors, "mailconv: write error: No space left on device\n");

    const auto help = run_to_full_disk({"--help"}, dir.path());
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.errors, "mailconv: write error: No space left on device\n");
}

}  // namespace
