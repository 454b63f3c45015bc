// mailconv end to end: conversions compared byte for byte, the checks that refuse an
// index, damaged indexes, and the paths it prints.
#include "mailconv/mailconv.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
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

/// A record of the fixture's bytes.
mail::Record as_record(const std::string& bytes) {
    mail::Record rec{};
    std::copy_n(bytes.begin(), rec.size(), rec.begin());
    return rec;
}

// What version 9 cannot hold is told after the progress line: destinations 17 to the
// smaller of the count and 35 (as typed, "-" for an empty one), how many more the count
// claims, and a title past 79 characters whole, up to its NUL or the end of the record.
TEST(MailconvLosses, TellsDroppedDestinationsAndCutTitle) {
    std::vector<std::string> entries;
    // (Built piece by piece: GCC 12 at -O3 reports a false -Wrestrict in "C" + std::string.)
    for (int i = 0; i < 35; ++i) {
        std::string entry = "C";
        entry += std::to_string(i + 1);
        entries.push_back(entry);
    }
    entries[17] = "";        // entry 18: empty
    entries[18] = "AB  ";    // entry 19: trailing blanks go
    entries[19] = "DB0XYZ";  // entry 20: all six bytes
    std::string to35;
    for (int i = 16; i < 35; ++i) {
        if (i > 16) to35 += ' ';
        to35 += i == 17 ? std::string("-") : i == 18 ? std::string("AB") : entries[i];
    }
    struct Case {
        const char* name;
        bool names_destination;  ///< false: the message names no destination record
        unsigned dest_count;
        std::size_t title_length;
        std::string expected;
    };
    const Case cases[] = {
        {"16 destinations, title of 79", true, 16, 79, ""},
        // The buffer of the last destination record is not this message's.
        {"no destination record", false, 40, 10, ""},
        {"20 destinations", true, 20, 10, "00042 destinations not kept: C17 - AB DB0XYZ\n"},
        {"40 destinations", true, 40, 10,
         "00042 destinations not kept: " + to35 + " and 5 more claimed\n"},
        {"35 destinations", true, 35, 10, "00042 destinations not kept: " + to35 + "\n"},
        {"255 claimed, title of 80", true, 255, 80,
         "00042 destinations not kept: " + to35 + " and 220 more claimed\n" +
             "00042 title cut, whole: " + std::string(80, 't') + "\n"},
        {"title to the end of the record", false, 0, 200,
         "00042 title cut, whole: " + std::string(200, 't') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const mail::Record message = as_record(v8_message(
            {.dest_record = c.names_destination ? 2u : 0u, .msg_number = 42,
             .title = std::string(c.title_length, 't')}));
        const mail::Record destination =
            as_record(v8_destination(entries, std::vector<std::uint8_t>(35, 1), c.dest_count));
        EXPECT_EQ(mailconv::losses_lines(42, mailconv::find_losses(message, destination)),
                  c.expected);
    }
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
                                       "00100 destinations not kept: DB26X DB27XY DB28X DB29XY\n"
                                       "00100 title cut, whole: " +
                                       title150 +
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
    const std::string current =
        records({v9_header(1, 2, 2), v9_message({.record_number = 1, .msg_number = 1, .title = "T"})});
    std::string version7 = one_message;
    version7[14] = 7;
    std::vector<std::string> recs2050 = {v9_header(2050, 3000, 3000)};
    for (unsigned r = 1; r <= 2050; ++r)
        recs2050.push_back(v9_message({.record_number = r, .msg_number = r, .title = "T"}));
    const std::string current_2050 = records(recs2050);
    const Case cases[] = {
        {"not found, end of input", "", false,
         "MAIL.DAT is not in this directory.\nInput directory\n"
         "MAIL.DAT is not in that directory either. Aborting\n\n"},
        {"current format", current, false, "Mailfile has been converted previously. Aborting\n\n"},
        // Byte 14 of a current header is the high byte of message_count: 2,050 records
        // make it 8, so the header reads both ways; the records behind it settle it.
        {"current index of 2,050 records", current_2050, false,
         "Mailfile has been converted previously. Aborting\n\n"},
        // Byte 10 of a version-8 header is the low byte of the next message number: with
        // 9 there, only a chain that walks clean makes it version 8.
        {"next number 1033, chain past the end",
         records({v8_header(5, 1033, 2, 1), one_message.substr(256)}), false,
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

// A damaged chain is found by a walk of the whole chain before anything is written:
// the line names the fault, the status is 1, and no file has changed, not even the
// message files that stand on the chain before the damage.
TEST(MailconvRun, DamagedChainChangesNothing) {
    struct Case {
        const char* name;
        unsigned first;
        std::vector<V8Message> messages;  ///< records 1, 2, ...
        std::uint64_t file_size;          ///< 0: as built
        std::string expected_end;         ///< after "mailconv: DIR/MAIL.DAT: "
    };
    const Case cases[] = {
        {"link past the end",
         1,
         {{.next = 9, .msg_number = 1, .title = "one"}},
         0,
         "record 1 links to record 9, which cannot be read whole\n"},
        {"first past the end",
         5,
         {{.msg_number = 1, .title = "one"}},
         0,
         "the header record links to record 5, which cannot be read whole\n"},
        {"last record cut short",
         2,
         {{.next = 2, .msg_number = 1, .title = "one"}},
         2 * 256 + 100,
         "the header record links to record 2, which cannot be read whole\n"},
        // As a signed record number 40000 is negative: no read may wrap to another record.
        {"link above 32767",
         1,
         {{.next = 40000, .msg_number = 1, .title = "one"}},
         41000 * 256,
         "record 1 links to record 40000, which cannot be read whole\n"},
        {"chain comes back",
         1,
         {{.next = 2, .msg_number = 1, .title = "one"},
          {.next = 1, .msg_number = 2, .title = "two"}},
         0,
         "record 2 links back to record 1, which the chain has passed\n"},
        {"record links to itself",
         1,
         {{.next = 1, .msg_number = 1, .title = "one"}},
         0,
         "record 1 links back to record 1, which the chain has passed\n"},
        {"destination past the end, after a sound message",
         1,
         {{.next = 2, .msg_number = 1, .title = "one"},
          {.dest_record = 50, .msg_number = 2, .title = "two"}},
         0,
         "record 2 names destination record 50, which cannot be read whole\n"},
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

        EXPECT_EQ(result.output, host_text("mailconv: " + dirs.mail.string() + sep +
                                           "MAIL.DAT: " + c.expected_end));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(names_in(dirs.mail), std::set<std::string>{"MAIL.DAT"});
        EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"), index);
        EXPECT_EQ(names_in(dirs.work), (std::set<std::string>{"1", "2"}));
        EXPECT_EQ(read_file(dirs.work / "1"), "text one");
        EXPECT_EQ(read_file(dirs.work / "2"), "text two");
    }
}

// A version-8 index whose next message number has 9 as its low byte (byte 10, where a
// current header keeps its version) is converted when its chain walks clean.
TEST(MailconvRun, NextNumberWithLowByteNineConverts) {
    for (const unsigned next : {9u, 1033u}) {
        SCOPED_TRACE(next);
        Dirs dirs;
        write_file(dirs.mail / "MAIL.DAT",
                   records({v8_header(1, next, next, 1), v8_message({.msg_number = 1, .title = "T"})}));
        write_file(dirs.work / "1", "text");

        auto result = test_support::run_program(mailconv(), {dirs.mail.string()}, "", dirs.work);

        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"),
                  records({v9_header(1, next, next), v9_message({.record_number = 1,
                                                                 .msg_number = 1,
                                                                 .title = "T"})}));
        EXPECT_EQ(read_file(dirs.work / "1").substr(256), "text");
    }
}

// The header counts more messages than its chain holds: the chain is converted and
// MAIL.NEW written whole, but MAIL.DAT, the only place of the records off the chain, is
// kept with MAIL.NEW beside it, and the status is 1. A count that fell behind its
// chain loses nothing: converted as always.
TEST(MailconvRun, ChainShorterThanItsCountKeepsMailDat) {
    struct Case {
        const char* name;
        unsigned count;   ///< v8_message_count
        unsigned length;  ///< the messages on the chain
    };
    const Case cases[] = {{"count 3, chain 1", 3, 1}, {"count 1, chain 2", 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dirs dirs;
        std::vector<std::string> recs = {v8_header(1, 10, 10, c.count)};
        std::vector<std::string> expected_recs = {v9_header(c.length, 10, 10)};
        for (unsigned m = 1; m <= 3; ++m) {
            // Records after the chain's last one are off it: left as they are.
            recs.push_back(v8_message({.next = m < c.length ? m + 1 : 0,
                                       .msg_number = m,
                                       .title = "T" + std::to_string(m)}));
            write_file(dirs.work / std::to_string(m), "text " + std::to_string(m));
            if (m <= c.length)
                expected_recs.push_back(v9_message(
                    {.record_number = m, .msg_number = m, .title = "T" + std::to_string(m)}));
        }
        const std::string index = records(recs);
        write_file(dirs.mail / "MAIL.DAT", index);
        const std::string mail = dirs.mail.string();

        auto result = test_support::run_program(mailconv(), {mail}, "", dirs.work);

        std::string expected;
        for (unsigned m = 1; m <= c.length; ++m)
            expected += "0000" + std::to_string(m) + " T" + std::to_string(m) + "\n";
        expected += "MAIL.DAT had " + std::to_string(c.count) + " messages, MAIL.NEW has " +
                    std::to_string(c.length) + " messages.\n";
        if (c.length < c.count) {
            expected += "mailconv: " + mail + sep + "MAIL.DAT: its chain holds " +
                        std::to_string(c.length) + " of the " + std::to_string(c.count) +
                        " messages its header counts; it is kept and MAIL.NEW is beside it\n";
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"), index);
            EXPECT_EQ(read_file(dirs.mail / "MAIL.NEW"), records(expected_recs));
        } else {
            expected += "Deleting " + mail + sep + "MAIL.DAT\nRenameing " + mail + sep +
                        "MAIL.NEW to " + mail + sep + "MAIL.DAT\n";
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(names_in(dirs.mail), std::set<std::string>{"MAIL.DAT"});
            EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"), records(expected_recs));
        }
        EXPECT_EQ(result.output, host_text(expected));
        for (unsigned m = 1; m <= 3; ++m) {
            const std::string text = read_file(dirs.work / std::to_string(m));
            EXPECT_EQ(text.size() > 256 ? text.substr(256) : text, "text " + std::to_string(m));
            EXPECT_EQ(text.size() > 256, m <= c.length) << m;
        }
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

// A copy that fails in the second batch: the first batch stays converted, the copies of
// the second are removed with their message files as they were, MAIL.DAT is kept.
TEST(MailconvRun, CopyThatFailsKeepsTheBatchesBeforeAndUndoesItsOwn) {
    Dirs dirs;
    constexpr unsigned count = 300, failing = 280;
    std::vector<std::string> recs = {v8_header(1, 400, 400, count)};
    for (unsigned m = 1; m <= count; ++m) {
        recs.push_back(v8_message({.next = m < count ? m + 1 : 0, .msg_number = m, .title = "T"}));
        write_file(dirs.work / std::to_string(m), "text " + std::to_string(m));
    }
    const std::string index = records(recs);
    write_file(dirs.mail / "MAIL.DAT", index);
    std::filesystem::create_directory(dirs.work / (std::to_string(failing) + ".tmp"));

    auto result = test_support::run_program(mailconv(), {dirs.mail.string()}, "", dirs.work);

    EXPECT_EQ(result.status, 1);
    const std::string last = host_text("mailconv: 00280 cannot be converted: 280.tmp: " +
                                       std::make_error_code(std::errc::is_a_directory).message() +
                                       "\n");
    EXPECT_TRUE(result.output.ends_with(last)) << result.output.substr(result.output.size() - 200);
    EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"), index);
    for (unsigned m = 1; m <= count; ++m) {
        const std::string text = read_file(dirs.work / std::to_string(m));
        const std::string body = "text " + std::to_string(m);
        if (m <= 256) {
            EXPECT_EQ(text.size() > 256 ? text.substr(256) : "not converted", body) << m;
        } else {
            EXPECT_EQ(text, body) << m;
        }
    }
    EXPECT_EQ(names_in(dirs.work).size(), count + 1);
}

// Copies go in place in batches of 256: across batches the records of MAIL.NEW keep
// their places, and a message number met again on the chain, in the same batch or
// the one after, finds its file converted, as one at a time.
TEST(MailconvRun, BatchesKeepTheOrderAndMessagesMetAgainAreLeftOut) {
    Dirs dirs;
    constexpr unsigned count = 600;
    // Record 300 names message 10 again (a batch before), record 400 message 390 (in
    // its own batch).
    auto number = [](unsigned r) { return r == 300 ? 10u : r == 400 ? 390u : r; };
    std::vector<std::string> recs = {v8_header(1, 700, 700, count)};
    std::vector<std::string> expected_recs;
    std::string expected_output;
    unsigned converted = 0;
    for (unsigned r = 1; r <= count; ++r) {
        const unsigned m = number(r);
        std::string title = "T";  // (appended: GCC 12 at -O3 reports a false -Wrestrict in "T" + std::string)
        title += std::to_string(r);
        recs.push_back(v8_message({.next = r < count ? r + 1 : 0, .msg_number = m, .title = title}));
        char shown[8];
        std::snprintf(shown, sizeof shown, "%05u", m);
        if (m != r) {
            expected_output += std::string(shown) + " was previously converted\n";
            continue;
        }
        write_file(dirs.work / std::to_string(m), "text " + std::to_string(m));
        expected_output += std::string(shown) + " " + title + "\n";
        expected_recs.push_back(v9_message({.record_number = ++converted, .msg_number = m, .title = title}));
    }
    write_file(dirs.mail / "MAIL.DAT", records(recs));
    expected_recs.insert(expected_recs.begin(), v9_header(converted, 700, 700));

    auto result = test_support::run_program(mailconv(), {dirs.mail.string()}, "", dirs.work);

    EXPECT_EQ(result.status, 0) << result.output;
    const std::string walk = host_text(expected_output);
    EXPECT_EQ(result.output.substr(0, walk.size()), walk);
    EXPECT_EQ(read_file(dirs.mail / "MAIL.DAT"), records(expected_recs));
    for (unsigned r = 1; r <= count; ++r) {
        if (number(r) != r) continue;
        const std::string text = read_file(dirs.work / std::to_string(r));
        EXPECT_EQ(text.size() > 256 ? text.substr(256) : text, "text " + std::to_string(r)) << r;
    }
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
