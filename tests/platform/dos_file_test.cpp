// Files by handle: the open modes, reads and writes at offsets, close, and the renames.
#include "platform/dos_file.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(file.write_all(bytes_of("new")));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(dir / "kept"), "new bytes");

    ASSERT_TRUE(file.open(dir / "made", FileMode::read_write_create));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(dir / "made"), "");
    const auto made = std::filesystem::status(dir / "made").permissions();
    EXPECT_NE(made & std::filesystem::perms::owner_read, std::filesystem::perms::none);
    EXPECT_NE(made & std::filesystem::perms::owner_write, std::filesystem::perms::none);

    write_file(dir / "emptied", "old bytes");
    ASSERT_TRUE(file.open(dir / "emptied", FileMode::create_empty));
    ASSERT_TRUE(file.write_all(bytes_of("x")));
    ASSERT_TRUE(file.sync());
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(dir / "emptied"), "x");
}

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
    EXPECT_EQ(file.write_at(-256, bytes_of("x")), -1);
    // Writing past the end extends the file; the gap reads as zeros.
    EXPECT_EQ(file.write_at(12, bytes_of("ab")), 2);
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
    ASSERT_TRUE(file.open(dir / "f", FileMode::create_empty));
    DosFile other = std::move(file);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(other.is_open());
    std::vector<std::uint8_t> buffer(1);
    EXPECT_EQ(file.read(buffer), -1);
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
    EXPECT_TRUE(platform::sync_directory(dir.path(), ec));
}

}  // namespace
