// mailconv end to end: conversions compared byte for byte, the checks that refuse an
// index, damaged indexes, and the paths it prints.
#include "mailconv/mailconv.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "tests/mailconv/v8_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace v8_fixture;
using test_support::host_text;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::string mailconv() { return test_support::program_path("mailconv"); }

/// A working directory and a mail directory apart from it.
struct Dirs {
    TempDir temp;
    std::filesystem::path work = temp / "work";
    std::filesystem::path mail = temp / "mail";
    Dirs() {
        std::filesystem::create_directory(work);
        std::filesystem::create_directory(mail);
    }
};

/// The host's path separator, as mailconv joins paths with it.
const std::string sep(1, platform::path_separator);

/// path spelt with the other host's separator, as a user may type it.
std::string with_other_separators(std::string path) {
    std::replace(path.begin(), path.end(), platform::path_separator, platform::other_separator);
    return path;
}

/// Joins records into a file's bytes.
std::string records(const std::vector<std::string>& recs) {
    std::string bytes;
    for (const auto& r : recs) bytes += r;
    return bytes;
}

std::string fields_line(const std::string& number, const std::string& type_status,
                        const std::string& second, const std::string& fields,
                        const std::string& last) {
    std::string line = number + " " + type_status + " " + second + " " + fields + " " + last;
    EXPECT_EQ(line.size(), 66u) << line;
    return line;
}

/// The destination field of a header with no destinations: the list kind, then blanks.
/// (Built in place: GCC 12 at -O3 reports a false -Wrestrict in "0" + std::string.)
std::string no_destinations(char kind) {
    std::string field(18, ' ');
    field[0] = kind;
    return field;
}

TEST(MailconvPaths, EitherSeparatorReadsAsTheHostsAndPathsJoinWithIt) {
#ifdef _WIN32
    EXPECT_EQ(mailconv::host_directory(mailconv::default_mail_directory), "\\kq\\bbs");
    EXPECT_EQ(mailconv::host_directory("C:/KQ/BBS"), "C:\\KQ\\BBS");
    EXPECT_EQ(mailconv::join_path("C:\\kq\\bbs", "MAIL.DAT"), "C:\\kq\\bbs\\MAIL.DAT");
    EXPECT_EQ(mailconv::join_path("", "MAIL.DAT"), "\\MAIL.DAT");
#else
    EXPECT_EQ(mailconv::host_directory(mailconv::default_mail_directory), "/kq/bbs");
    EXPECT_EQ(mailconv::host_directory("C:\\KQ\\BBS"), "C:/KQ/BBS");
    EXPECT_EQ(mailconv::join_path("/kq/bbs", "MAIL.DAT"), "/kq/bbs/MAIL.DAT");
    EXPECT_EQ(mailconv::join_path("", "MAIL.DAT"), "/MAIL.DAT");
#endif
}

// A chain of five, stored out of record order: a message with short fields, a missing
// file, 20 destinations and a title past 79 characters over a body of several blocks,
// a file converted before, and an empty file with a destination record of no entries.
TEST(MailconvRun, ConvertsChainAndReplacesIndex) {
    Dirs dirs;
    std::string title150;
    for (int i = 0; i < 150; ++i) title150 += static_cast<char>('A' + i % 26);
    const std::string title79 = title150.substr(0, 79);

    std::vector<std::string> entries;
    std::vector<std::uint8_t> states;
    for (int i = 0; i < 20; ++i) {
        entries.push_back("DB" + std::to_string(10 + i) + (i % 2 ? "XY" : "X"));
        states.push_back(static_cast<std::uint8_t>(i % 4));
    }
    const std::string index = records({
        v8_header(3, 300, 301, 5, "HDR6", "WXYZ"),
        v8_message({.next = 5, .msg_number = 7, .title = "Lost one"}),
        v8_message({.next = 4, .msg_number = 101, .title = "Old one"}),
        v8_message({.next = 1,
                    .last_number = 65535,
                    .msg_number = 42,
                    .second_number = 7,
                    .msg_type = 'P',
                    .status_bits = 0x88,
                    .field_a = "DB0AA",
                    .field_b = "ABCDEF",
                    .field_c = "X",
                    .field_e = "1234",
                    .field_f = "HELLO",
                    .title = "First message"}),
        v8_message({.dest_record = 7,
                    .msg_number = 102,
                    .msg_type = 'T',
                    .status_bits = 0x41,
                    .title = "Empty one"}),
        v8_message({.next = 2,
                    .dest_record = 6,
                    .last_number = 12,
                    .msg_number = 100,
                    .second_number = 9,
                    .msg_type = 'B',
                    .status_bits = 0x24,
                    .field_a = "AAAAAA",
                    .field_b = "BBBBBB",
                    .field_c = "CCCCCC",
                    .field_d = "DDDDDD",
                    .field_e = "EEEE",
                    .field_f = "FFFFFFFFFFFF",
                    .title = title150}),
        v8_destination(entries, states, 20),
        v8_destination({"NOONE"}, {5}, 0),
    });
    write_file(dirs.mail / "MAIL.DAT", index);
    const std::string body42 = "Hello\r\nWorld\r\n\x1a";
    const std::string body100 = body_bytes(10000, 1);
    const std::string file101 =
        message_header(fields_line("  101", "PN", "    0", std::string(45, ' '), "    0"),
                       no_destinations('0'), "Old one") +
        "kept body";
    write_file(dirs.work / "42", body42);
    write_file(dirs.work / "100", body100);
    write_file(dirs.work / "101", file101);
    write_file(dirs.work / "102", "");

    const std::string mail = dirs.mail.string();
    auto result = test_support::run_program(mailconv(), {with_other_separators(mail), "ignored"},
                                            "", dirs.work);

    EXPECT_EQ(result.output, host_text("00042 First message\n"
                                       "00007 textfile for this message not found\n"
                                       "00100 " +
                                       title79 +
                                       "\n"
                                       "00101 was previously converted\n"
                                       "00102 Empty one\n"
                                       "MAIL.DAT had 5 messages, MAIL.NEW has 3 messages.\n"
                                       "Deleting " +
                                       mail + sep +
                                       "MAIL.DAT\n"
                                       "Renameing " +
                                       mail + sep + "MAIL.NEW to " + mail + sep + "MAIL.DAT\n"));
    EXPECT_EQ(result.status, 0);

    std::vector<std::string> first16(entries.begin(), entries.begin() + 16);
    std::vector<std::uint8_t> states16(states.begin(), states.begin() + 16);
    EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"), records({v9_header(3, 300, 301, "HDR6", "WXYZ"),
                                                          v9_message({.record_number = 1,
                                                                      .last_number = 65535,
                                                                      .msg_number = 42,
                                                                      .second_number = 7,
                                                                      .msg_type = 'P',
                                                                      .status_bits = 0x88,
                                                                      .field_a = "DB0AA",
                                                                      .field_b = "ABCDEF",
                                                                      .field_c = "X",
                                                                      .field_e = "1234",
                                                                      .field_f = "HELLO",
                                                                      .title = "First message"}),
                                                          v9_message({.list_kind = 1,
                                                                      .record_number = 2,
                                                                      .last_number = 12,
                                                                      .msg_number = 100,
                                                                      .second_number = 9,
                                                                      .msg_type = 'B',
                                                                      .status_bits = 0x24,
                                                                      .field_a = "AAAAAA",
                                                                      .field_b = "BBBBBB",
                                                                      .field_c = "CCCCCC",
                                                                      .field_d = "DDDDDD",
                                                                      .field_e = "EEEE",
                                                                      .field_f = "FFFFFFFFFFFF",
                                                                      .title = title79,
                                                                      .destinations = first16,
                                                                      .dest_status = states16,
                                                                      .dest_count = 16}),
                                                          v9_message({.list_kind = 1,
                                                                      .record_number = 3,
                                                                      .msg_number = 102,
                                                                      .msg_type = 'T',
                                                                      .status_bits = 0x41,
                                                                      .title = "Empty one"})}));
    EXPECT_EQ(names_in(dirs.mail), std::set<std::string>{"MAIL.DAT"});
    EXPECT_EQ(names_in(dirs.work), (std::set<std::string>{"42", "100", "101", "102"}));

    EXPECT_EQ(read_file(dirs.work / "42"),
              message_header(fields_line("   42", "PN", "    7",
                                         " DB0AA ABCDEF      X        1234 HELLO       ", "65535"),
                             no_destinations('0'), "First message") +
                  body42);
    EXPECT_EQ(read_file(dirs.work / "100"),
              message_header(fields_line("  100", "BK", "    9",
                                         "AAAAAA BBBBBB CCCCCC DDDDDD EEEE FFFFFFFFFFFF", "   12"),
                             "1 0123012301230123", title79) +
                  body100);
    EXPECT_EQ(read_file(dirs.work / "101"), file101);
    EXPECT_EQ(read_file(dirs.work / "102"),
              message_header(fields_line("  102", "TY", "    0", std::string(45, ' '), "    0"),
                             no_destinations('1'), "Empty one"));
}

// An index of no messages in a lower-case mail.dat, beside a longer Mail.New left by an
// earlier run: the names already there are used, and Mail.New is not emptied.
TEST(MailconvRun, EmptyChainUsesNamesInAnyCaseAndKeepsOldRecords) {
    Dirs dirs;
    write_file(dirs.mail / "mail.dat", v8_header(0, 17, 18, 0, "ABCDEF", "GH"));
    write_file(dirs.mail / "Mail.New", std::string(3 * 256, '\x55'));
    const std::string mail = dirs.mail.string();

    auto result = test_support::run_program(mailconv(), {mail}, "", dirs.work);

    EXPECT_EQ(result.output, host_text("MAIL.DAT had 0 messages, MAIL.NEW has 0 messages.\n"
                                       "Deleting " +
                                       mail + sep +
                                       "mail.dat\n"
                                       "Renameing " +
                                       mail + sep + "Mail.New to " + mail + sep + "mail.dat\n"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(names_in(dirs.mail), std::set<std::string>{"mail.dat"});
    EXPECT_EQ(read_file(dirs.mail / "mail.dat"),
              v9_header(0, 17, 18, "ABCDEF", "GH") + std::string(2 * 256, '\x55'));
}

// The fallback question: a relative directory typed with the other host's separator
// (a backslash on POSIX) and a CR LF,
// relative to the working directory.
TEST(MailconvRun, AsksOnceForTheDirectory) {
    Dirs dirs;
    std::filesystem::create_directory(dirs.temp / "empty");
    write_file(dirs.mail / "MAIL.DAT",
               records({v8_header(1, 2, 2, 1), v8_message({.msg_number = 1, .title = "T"})}));
    write_file(dirs.work / "1", "text");

    auto result = test_support::run_program(
        mailconv(), {(dirs.temp / "empty").string()},
        std::string("..") + platform::other_separator + "mail\r\nnot read\r\n", dirs.work);

    const std::string printed = ".." + sep + "mail" + sep;
    EXPECT_EQ(result.output, host_text("MAIL.DAT is not in this directory.\nInput directory\n"
                                       "00001 T\n"
                                       "MAIL.DAT had 1 messages, MAIL.NEW has 1 messages.\n"
                                       "Deleting " +
                                       printed + "MAIL.DAT\nRenameing " + printed + "MAIL.NEW to " +
                                       printed + "MAIL.DAT\n"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dirs.work / "1").substr(256), "text");
}

// Every refusal before the walk: the message, exit status 1, and no file changed.
TEST(MailconvRun, RefusesBeforeChangingAnything) {
    struct Case {
        const char* name;
        std::string mail_dat;  ///< empty: no MAIL.DAT
        bool mail_new_is_directory;
        std::string expected;  ///< %s stands for the mail directory
    };
    const std::string one_message =
        records({v8_header(1, 2, 2, 1), v8_message({.msg_number = 1, .title = "T"})});
    std::string current = one_message;
    current[10] = 9;
    std::string version7 = one_message;
    version7[14] = 7;
    const Case cases[] = {
        {"not found, end of input", "", false,
         "MAIL.DAT is not in this directory.\nInput directory\n"
         "MAIL.DAT is not in that directory either. Aborting\n\n"},
        {"current format", current, false, "Mailfile has been converted previously. Aborting\n\n"},
        // Byte 10 of a version-8 header is the low byte of the next message number.
        {"next number 265", records({v8_header(1, 265, 2, 1), one_message.substr(256)}), false,
         "Mailfile has been converted previously. Aborting\n\n"},
        {"version 7", version7, false, "Mailfile is wrong version. Aborting\n\n"},
        {"short record 0", one_message.substr(0, 255), false,
         "mailconv: %s" + sep + "MAIL.DAT: record 0 cannot be read whole\n"},
        {"MAIL.NEW not a file", one_message, true, "MAIL.NEW cannot be opened\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dirs dirs;
        if (!c.mail_dat.empty()) write_file(dirs.mail / "MAIL.DAT", c.mail_dat);
        if (c.mail_new_is_directory) std::filesystem::create_directory(dirs.mail / "MAIL.NEW");
        write_file(dirs.work / "1", "text");
        const auto mail_names = names_in(dirs.mail);

        auto result = test_support::run_program(mailconv(), {dirs.mail.string()}, "", dirs.work);

        std::string expected = c.expected;
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, dirs.mail.string());
        EXPECT_EQ(result.output, host_text(expected));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(names_in(dirs.mail), mail_names);
        if (!c.mail_dat.empty()) {
            EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"), c.mail_dat);
        }
        EXPECT_EQ(names_in(dirs.work), std::set<std::string>{"1"});
        EXPECT_EQ(read_file(dirs.work / "1"), "text");
    }
}

// A damaged chain ends the walk with a line naming the fault; the run stops before
// MAIL.DAT is deleted, with the messages reached up to then converted.
TEST(MailconvRun, DamagedChainEndsTheWalkAndKeepsTheIndex) {
    struct Case {
        const char* name;
        unsigned first;
        std::vector<V8Message> messages;  ///< records 1, 2, ...
        std::uint64_t file_size;          ///< 0: as built
        std::string expected_end;         ///< after "mailconv: DIR/MAIL.DAT: "
        std::vector<std::string> converted;
    };
    const Case cases[] = {
        {"link past the end",
         1,
         {{.next = 9, .msg_number = 1, .title = "one"}},
         0,
         "record 1 links to record 9, which cannot be read whole\n",
         {"1"}},
        {"first past the end",
         5,
         {{.msg_number = 1, .title = "one"}},
         0,
         "the header record links to record 5, which cannot be read whole\n",
         {}},
        {"last record cut short",
         2,
         {{.next = 2, .msg_number = 1, .title = "one"}},
         2 * 256 + 100,
         "the header record links to record 2, which cannot be read whole\n",
         {}},
        // As a signed record number 40000 is negative: no read may wrap to another record.
        {"link above 32767",
         1,
         {{.next = 40000, .msg_number = 1, .title = "one"}},
         41000 * 256,
         "record 1 links to record 40000, which cannot be read whole\n",
         {"1"}},
        {"chain comes back",
         1,
         {{.next = 2, .msg_number = 1, .title = "one"},
          {.next = 1, .msg_number = 2, .title = "two"}},
         0,
         "record 2 links back to record 1, which the chain has passed\n",
         {"1", "2"}},
        {"record links to itself",
         1,
         {{.next = 1, .msg_number = 1, .title = "one"}},
         0,
         "record 1 links back to record 1, which the chain has passed\n",
         {"1"}},
        {"destination past the end",
         1,
         {{.dest_record = 50, .msg_number = 1, .title = "one"}},
         0,
         "record 1 names destination record 50, which cannot be read whole\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dirs dirs;
        std::vector<std::string> recs = {v8_header(c.first, 3, 3, 2)};
        for (const auto& m : c.messages) recs.push_back(v8_message(m));
        std::string index = records(recs);
        if (c.file_size != 0) index.resize(c.file_size, '\0');
        write_file(dirs.mail / "MAIL.DAT", index);
        write_file(dirs.work / "1", "text one");
        write_file(dirs.work / "2", "text two");

        auto result = test_support::run_program(mailconv(), {dirs.mail.string()}, "", dirs.work);

        std::string expected;
        for (const auto& name : c.converted)
            expected += "0000" + name + (name == "1" ? " one\n" : " two\n");
        expected += "mailconv: " + dirs.mail.string() + sep + "MAIL.DAT: " + c.expected_end;
        EXPECT_EQ(result.output, host_text(expected));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"), index);
        // The copies made before the damage was met go with their batch.
        EXPECT_EQ(names_in(dirs.work), (std::set<std::string>{"1", "2"}));
        EXPECT_EQ(read_file(dirs.work / "1"), "text one");
        EXPECT_EQ(read_file(dirs.work / "2"), "text two");
    }
}

// A temporary file that cannot be created stops the run with a line naming the message
// and the reason; the message file and MAIL.DAT stay as they were.
TEST(MailconvRun, TemporaryFileThatCannotBeCreatedStopsTheRun) {
    Dirs dirs;
    const std::string index =
        records({v8_header(1, 3, 3, 2), v8_message({.next = 2, .msg_number = 1, .title = "one"}),
                 v8_message({.msg_number = 2, .title = "two"})});
    write_file(dirs.mail / "MAIL.DAT", index);
    write_file(dirs.work / "1", "text one");
    write_file(dirs.work / "2", "text two");
    std::filesystem::create_directory(dirs.work / "2.tmp");

    auto result = test_support::run_program(mailconv(), {dirs.mail.string()}, "", dirs.work);

    EXPECT_EQ(result.output,
              host_text("00001 one\n00002 two\nmailconv: 00002 cannot be converted: 2.tmp: " +
                        std::make_error_code(std::errc::is_a_directory).message() + "\n"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"), index);
    // The copy of 1 goes with its batch.
    EXPECT_EQ(read_file(dirs.work / "2"), "text two");
    EXPECT_EQ(read_file(dirs.work / "1"), "text one");
    EXPECT_EQ(names_in(dirs.work), (std::set<std::string>{"1", "2", "2.tmp"}));
}

#ifdef _WIN32
// A read-only message file is converted and stays read-only, and a file of the
// directory that another program holds open, unshared, neither stops the run nor is
// touched.
TEST(MailconvRun, ReadOnlyMessageFileStaysReadOnly) {
    Dirs dirs;
    write_file(dirs.mail / "MAIL.DAT",
               records({v8_header(1, 3, 3, 2), v8_message({.next = 2, .msg_number = 1, .title = "one"}),
                        v8_message({.msg_number = 2, .title = "two"})}));
    write_file(dirs.work / "1", "text one");
    write_file(dirs.work / "2", "text two");
    write_file(dirs.work / "held", "held bytes");
    const auto read_only = std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                           std::filesystem::perms::others_read;
    std::filesystem::permissions(dirs.work / "1", read_only);
    HANDLE held = CreateFileW((dirs.work / "held").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    auto result = test_support::run_program(mailconv(), {dirs.mail.string()}, "", dirs.work);
    CloseHandle(held);

    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(read_file(dirs.work / "1").substr(256), "text one");
    EXPECT_EQ(read_file(dirs.work / "2").substr(256), "text two");
    EXPECT_EQ(read_file(dirs.work / "held"), "held bytes");
    EXPECT_EQ(std::filesystem::status(dirs.work / "1").permissions() &
                  std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
    EXPECT_NE(std::filesystem::status(dirs.work / "2").permissions() &
                  std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
}
#endif

}  // namespace
