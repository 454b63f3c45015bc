// Files by handle: the open modes, reads and writes at offsets, close, and the renames.
#include "platform/dos_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#endif

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using platform::DosFile;
using platform::FileMode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DosFile, OpenModesCreateAndTruncateOnlyWhereAsked) {
    TempDir dir;
    DosFile file;
    EXPECT_FALSE(file.open(dir / "none", FileMode::read_only));
    EXPECT_EQ(file.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(file.open(dir / "none", FileMode::read_write));
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));

    write_file(dir / "kept", "old bytes");
    ASSERT_TRUE(file.open(dir / "kept", FileMode::read_write_create));
    ASSERT_TRUE(file.write_all_at(0, bytes_of("new")));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(dir / "kept"), "new bytes");

    ASSERT_TRUE(file.open(dir / "made", FileMode::read_write_create));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(dir / "made"), "");
    const auto made = std::filesystem::status(dir / "made").permissions();
    EXPECT_NE(made & std::filesystem::perms::owner_read, std::filesystem::perms::none);
    EXPECT_NE(made & std::filesystem::perms::owner_write, std::filesystem::perms::none);

    ASSERT_TRUE(file.open(dir / "new", FileMode::create_new));
    ASSERT_TRUE(file.write_all_at(0, bytes_of("x")));
    ASSERT_TRUE(file.sync());
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(dir / "new"), "x");
    // An existing file is never opened, let alone emptied.
    EXPECT_FALSE(file.open(dir / "new", FileMode::create_new));
    EXPECT_EQ(file.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "new"), "x");
}

#ifndef _WIN32
// A new file is never made through a link: neither a link to a file nor one that leads
// nowhere is followed, and the file it leads to stays as it was.
TEST(DosFile, NewFileIsNeverMadeThroughALink) {
    TempDir dir;
    write_file(dir / "target", "target bytes");
    std::filesystem::create_symlink(dir / "target", dir / "to-target");
    std::filesystem::create_symlink(dir / "nowhere", dir / "to-nowhere");
    std::filesystem::create_hard_link(dir / "target", dir / "hard");
    for (const char* name : {"to-target", "to-nowhere", "hard"}) {
        SCOPED_TRACE(name);
        DosFile file;
        EXPECT_FALSE(file.open(dir / name, FileMode::create_new));
        EXPECT_EQ(file.error(), std::errc::file_exists);
    }
    EXPECT_EQ(read_file(dir / "target"), "target bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// A new file takes the mode of the file it is to replace, and its owner and group
// where the process may give them (as root): from what opening the old file for
// reading saw, or from a look at it when it was opened otherwise.
TEST(DosFile, TakesThePermissionsOfTheFileItReplaces) {
    for (const FileMode old_mode : {FileMode::read_only, FileMode::read_write}) {
        SCOPED_TRACE(static_cast<int>(old_mode));
        TempDir dir;
        write_file(dir / "old", "old");
        std::filesystem::permissions(dir / "old", std::filesystem::perms(0640));
        const bool as_root = geteuid() == 0;
        if (as_root) {
            ASSERT_EQ(chown((dir / "old").c_str(), 1234, 5678), 0);
        }
        DosFile old_file, new_file;
        ASSERT_TRUE(old_file.open(dir / "old", old_mode));
        ASSERT_TRUE(new_file.open(dir / "new", FileMode::create_new));
        struct stat made;
        ASSERT_EQ(stat((dir / "new").c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0600u);
        EXPECT_TRUE(new_file.take_permissions_of(old_file));
        ASSERT_TRUE(new_file.close());
        struct stat taken;
        ASSERT_EQ(stat((dir / "new").c_str(), &taken), 0);
        EXPECT_EQ(taken.st_mode & 07777, 0640u);
        if (as_root) {
            EXPECT_EQ(taken.st_uid, 1234u);
            EXPECT_EQ(taken.st_gid, 5678u);
        } else {
            EXPECT_EQ(taken.st_uid, geteuid());
        }
        DosFile closed;
        EXPECT_FALSE(closed.take_permissions_of(old_file));
    }
}

// A file that a listing named is read without a new time of last access; one of
// another owner, for whom only the owner may ask that, is read all the same.
TEST(DosFile, ListedFileKeepsItsTimeOfLastAccess) {
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // Read last two days ago, changed three days ago: a plain read gives it a new time.
    const auto make_old = [&](const char* name) {
        write_file(dir / name, "bytes");
        const timespec times[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
    };
    const auto read_at = [&](const char* name, FileMode mode) {
        DosFile file;
        std::uint8_t byte[1];
        EXPECT_TRUE(file.open(dir / name, mode)) << file.error().message();
        EXPECT_EQ(file.read(byte), 1);
        EXPECT_TRUE(file.close());
        struct stat seen;
        EXPECT_EQ(stat((dir / name).c_str(), &seen), 0);
        return seen.st_atim.tv_sec;
    };
    make_old("plain");
    make_old("listed");
    make_old("others");
    const time_t before = time(nullptr) - 2 * 86400;
    if (read_at("plain", FileMode::read_only) == before)
        GTEST_SKIP() << "this file system keeps no times of last access";
    EXPECT_EQ(read_at("listed", FileMode::read_only_listed), before);
    if (geteuid() == 0 && seteuid(65534) == 0) {
        read_at("others", FileMode::read_only_listed);
        ASSERT_EQ(seteuid(0), 0);
    }
}
#endif

TEST(DosFile, ReadsAndWritesAtOffsets) {
    TempDir dir;
    write_file(dir / "f", "0123456789");
    DosFile file;
    ASSERT_TRUE(file.open(dir / "f", FileMode::read_write));
    std::vector<std::uint8_t> buffer(4, '.');
    EXPECT_EQ(file.read_at(3, buffer), 4);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "3456");
    // A short read at the end leaves the rest of the buffer as it was.
    EXPECT_EQ(file.read_at(8, buffer), 2);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "8956");
    EXPECT_EQ(file.read_at(10, buffer), 0);
    EXPECT_EQ(file.read_at(-256, buffer), -1);
    EXPECT_FALSE(file.write_all_at(-256, bytes_of("x")));
    EXPECT_EQ(file.error(), std::errc::invalid_argument);
    // Writing past the end extends the file; the gap reads as zeros.
    EXPECT_TRUE(file.write_all_at(12, bytes_of("ab")));
    // Reads and writes at an offset leave the sequential position at the start.
    EXPECT_EQ(file.read(buffer), 4);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(dir / "f"), std::string("0123456789\0\0ab", 14));
}

TEST(DosFile, DirectoriesAreNoFiles) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    DosFile file;
    EXPECT_FALSE(file.open(dir / "sub", FileMode::read_only));
    EXPECT_EQ(file.error(), std::errc::is_a_directory);
    EXPECT_FALSE(file.open(dir / "sub", FileMode::read_write_create));
    EXPECT_FALSE(file.is_open());
    std::error_code ec;
    EXPECT_FALSE(platform::remove_file(dir / "sub", ec));
    EXPECT_EQ(ec, std::errc::is_a_directory);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
}

TEST(DosFile, StreamBufferReadsFromTheFilePosition) {
    TempDir dir;
    std::string bytes(10000, 'a');
    bytes[9999] = 'z';
    write_file(dir / "f", "skip" + bytes);
    DosFile file;
    ASSERT_TRUE(file.open(dir / "f", FileMode::read_only));
    std::vector<std::uint8_t> skip(4);
    ASSERT_EQ(file.read(skip), 4);
    platform::DosFileStreamBuf buffer(file);
    std::string got;
    for (int c = buffer.sbumpc(); c != EOF; c = buffer.sbumpc())
        got.push_back(static_cast<char>(c));
    EXPECT_EQ(got, bytes);
}

TEST(DosFile, ClosedHandleAndMovesAreSafe) {
    TempDir dir;
    DosFile file;
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(file.close());
    ASSERT_TRUE(file.open(dir / "f", FileMode::create_new));
    DosFile other = std::move(file);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(other.is_open());
    std::vector<std::uint8_t> buffer(1);
    EXPECT_EQ(file.read(buffer), -1);
    EXPECT_EQ(file.error(), std::errc::bad_file_descriptor);
    EXPECT_FALSE(file.write_all_at(0, buffer));
    EXPECT_FALSE(file.sync());
    EXPECT_TRUE(other.close());
}

TEST(DosFileRename, NeverReplacesAnExistingFile) {
    TempDir dir;
    write_file(dir / "12", "message");
    write_file(dir / "12.BAD", "earlier");
    std::error_code ec;
    EXPECT_FALSE(platform::rename_no_replace(dir / "12", dir / "12.BAD", ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "12"), "message");
    EXPECT_EQ(read_file(dir / "12.BAD"), "earlier");

    EXPECT_TRUE(platform::remove_file(dir / "12.BAD", ec));
    EXPECT_FALSE(platform::remove_file(dir / "12.BAD", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(platform::rename_no_replace(dir / "12", dir / "12.BAD", ec));
    EXPECT_FALSE(std::filesystem::exists(dir / "12"));
    EXPECT_EQ(read_file(dir / "12.BAD"), "message");
    EXPECT_FALSE(platform::rename_no_replace(dir / "12", dir / "13", ec));
}

TEST(DosFileRename, ReplacingRenameReplaces) {
    TempDir dir;
    write_file(dir / "12.tmp", "new");
    write_file(dir / "12", "old");
    std::error_code ec;
    EXPECT_TRUE(platform::rename_replacing(dir / "12.tmp", dir / "12", ec));
    EXPECT_EQ(read_file(dir / "12"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "12.tmp"));
}

// A read-only file is replaced too; on Windows, where the attribute stands for the
// file's permissions, the file in its place is read-only again.
TEST(DosFileRename, ReplacingRenameReplacesAReadOnlyFile) {
    TempDir dir;
    write_file(dir / "12.tmp", "new");
    write_file(dir / "12", "old");
    const auto read_only = std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                           std::filesystem::perms::others_read;
    std::filesystem::permissions(dir / "12", read_only);
    std::error_code ec;
    ASSERT_TRUE(platform::rename_replacing(dir / "12.tmp", dir / "12", ec)) << ec.message();
    EXPECT_EQ(read_file(dir / "12"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "12.tmp"));
#ifdef _WIN32
    EXPECT_EQ(std::filesystem::status(dir / "12").permissions() &
                  std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
    // A move that fails leaves the old file read-only.
    write_file(dir / "13", "other");
    std::filesystem::permissions(dir / "13", read_only);
    EXPECT_FALSE(platform::rename_replacing(dir / "absent", dir / "13", ec));
    EXPECT_EQ(std::filesystem::status(dir / "13").permissions() &
                  std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
#endif
}

}  // namespace
