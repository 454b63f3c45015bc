// DOS file names: the search for names without extension and the lookup without
// regard to case.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"

namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(DosNames, SearchFindsRegularFilesWithoutExtension) {
    TempDir dir;
    for (const char* name : {"123", "abc", "MAIL.DAT", "1.BAD", "7.tmp", ".hidden", "0123"})
        write_file(dir / name, "x");
    std::filesystem::create_directory(dir / "456");
#ifdef _WIN32
    // The runtime makes no links on Windows.
    const std::vector<std::string> expected = {"0123", "123", "abc"};
#else
    std::filesystem::create_symlink("123", dir / "789");
    std::filesystem::create_directory_symlink("456", dir / "999");
    // A link to nothing cannot be looked at: it is kept, for its open to decide.
    std::filesystem::create_symlink("gone", dir / "555");
    const std::vector<std::string> expected = {"0123", "123", "555", "789", "abc"};
#endif
    platform::DirectoryNames names;
    ASSERT_TRUE(names.read(dir.path()));
    auto found = names.names_without_extension();
    std::vector<std::string> listed(found.begin(), found.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

TEST(DosNames, PlainNamesStayInTheDirectory) {
    for (const char* bad : {"", ".", "..", "a/b", "..\\x", "/etc", "\\x"})
        EXPECT_FALSE(platform::is_plain_name(bad)) << bad;
    for (const char* good : {"A.DIS", "...DIS", "x"}) EXPECT_TRUE(platform::is_plain_name(good));
#ifdef _WIN32
    // A drive, or a name that Windows opens as a device in any directory.
    for (const char* bad : {"C:X.DIS", "X:", "COM1.DIS", "com9.dis", "NUL.DIS", "CON", "aux .DIS",
                            "LPT1", "CONOUT$.DIS", "A*.DIS", "X?.DIS"})
        EXPECT_FALSE(platform::is_plain_name(bad)) << bad;
    for (const char* good : {"COM10.DIS", "COM0.DIS", "COMX.DIS", "CONS.DIS", "NULL.DIS"})
        EXPECT_TRUE(platform::is_plain_name(good)) << good;
#endif
}

TEST(DosNames, LookupTakesTheExactNameFirstThenIgnoresCase) {
    TempDir dir;
    write_file(dir / "mail.dat", "x");
    write_file(dir / "Abc.dis", "x");
    // Where the host ignores case itself (Windows), these open Abc.dis once more.
    write_file(dir / "aBC.DIS", "x");
    write_file(dir / "ABC.dis", "x");
    write_file(dir / "sub.DIS", "x");
    EXPECT_EQ(platform::find_existing_name(dir.path(), "MAIL.DAT"), "mail.dat");
#ifdef _WIN32
    EXPECT_EQ(platform::find_existing_name(dir.path(), "aBC.DIS"), "Abc.dis");
    EXPECT_EQ(platform::find_existing_name(dir.path(), "ABC.DIS"), "Abc.dis");
#else
    EXPECT_EQ(platform::find_existing_name(dir.path(), "aBC.DIS"), "aBC.DIS");
    EXPECT_EQ(platform::find_existing_name(dir.path(), "ABC.DIS"), "ABC.dis");
#endif
    EXPECT_EQ(platform::find_existing_name(dir.path(), "NONE.DIS"), std::nullopt);
    EXPECT_EQ(platform::find_existing_name(dir.path(), "../sub.DIS"), std::nullopt);
    EXPECT_EQ(platform::find_existing_name(dir.path(), ".."), std::nullopt);
    EXPECT_EQ(platform::dos_file_name(dir.path(), "MAIL.DAT"), "mail.dat");
    EXPECT_EQ(platform::dos_file_name(dir.path(), "MAIL.NEW"), "MAIL.NEW");
    EXPECT_TRUE(platform::same_name_ignoring_case("mail.Dat", "MAIL.DAT"));
    EXPECT_FALSE(platform::same_name_ignoring_case("MAIL.DAT", "MAIL.DA"));
    EXPECT_FALSE(platform::same_name_ignoring_case("\xe4", "\xc4"));
}

TEST(DosNames, OneListingAnswersAsTheLookupDoes) {
    TempDir dir;
    for (const char* name : {"mail.dat", "Abc.dis", "aBC.DIS", "ABC.dis", "123", "0123", "x.y"})
        write_file(dir / name, "x");
    std::filesystem::create_directory(dir / "456");
    std::filesystem::create_directory(dir / "Dir.DIS");
#ifndef _WIN32
    // Where the host ignores case itself (Windows), this would name the directory.
    write_file(dir / "dir.DIS", "x");
#endif
    platform::DirectoryNames names;
    ASSERT_TRUE(names.read(dir.path()));
    // An exact name first, then the first in byte order; a directory's name counts as
    // a name (opening it then fails); names that leave the directory find nothing.
    for (const char* name : {"MAIL.DAT", "mail.dat", "aBC.DIS", "ABC.DIS", "abc.dis", "DIR.DIS",
                             "dir.DIS", "456", "NONE.DIS", "X.Y", "../x.y", "..", ".", ""}) {
        EXPECT_EQ(names.find(name), platform::find_existing_name(dir.path(), name)) << name;
    }
#ifndef _WIN32
    EXPECT_EQ(names.find("ABC.DIS"), "ABC.dis");
    EXPECT_EQ(names.find("DIR.DIS"), "Dir.DIS");
#endif
    auto found = names.names_without_extension();
    std::vector<std::string> listed(found.begin(), found.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"0123", "123"}));

    // A directory that cannot be listed holds no names, and says why.
    EXPECT_FALSE(names.read(dir / "missing"));
    EXPECT_TRUE(names.error());
#ifndef _WIN32
    EXPECT_EQ(names.error(), std::errc::no_such_file_or_directory);
#endif
    EXPECT_EQ(names.find("mail.dat"), std::nullopt);
    EXPECT_TRUE(names.names_without_extension().empty());
}

/// prefix, the number i, then suffix. (Appended piece by piece: GCC 12 at -O3 reports
/// a false -Wrestrict in "l" + std::string.)
std::string numbered(const char* prefix, int i, const char* suffix) {
    std::string name = prefix;
    name += std::to_string(i);
    name += suffix;
    return name;
}

TEST(DosNames, EveryNameOfALargeDirectoryIsFoundInAnyCase) {
    TempDir dir;
    constexpr int count = 3000;
    for (int i = 0; i < count; ++i) write_file(dir / numbered("l", i, ".dis"), "");
    platform::DirectoryNames names;
    ASSERT_TRUE(names.read(dir.path()));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(names.find(numbered("L", i, ".DIS")), numbered("l", i, ".dis"));
        ASSERT_EQ(names.find(numbered("L", i + count, ".DIS")), std::nullopt);
    }
}

}  // namespace
