// mailcheck: stores that mailfix rebuilt or mailconv converted, each kind of damage, a
// store that cannot be checked, and proof that nothing in the directory changes.
#include "mailcheck/mailcheck.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mailconv/mailconv.h"
#include "mailfix/mailfix.h"
#include "platform/processors.h"
#include "tests/mailconv/v8_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

/// A message file with the header that mailconv writes, then a short body.
std::string message_file(unsigned number, const std::string& title, char status = 'N',
                         const std::string& field_c = "", char kind = '0',
                         const std::string& places = "") {
    // The first line is laid out as the formatter lays it out: message number, type 'P', the
    // status letter, 0, N0CALL, W1AW, field_c as given, three empty fields, then number again as
    // the last number.
    char line1[128];
    std::snprintf(line1, sizeof line1, "%5u P%c %5u %6.6s %6.6s %6.6s %6.6s %4.4s %-12.12s %5u",
                  number, status, 0u, "N0CALL", "W1AW", field_c.c_str(), "", "", "", number);
    // The second line is the kind digit, a blank and the places, padded to 18 bytes, so kind '1'
    // with places "12" gives "1 12" and 14 blanks.
    std::string line2 = std::string(1, kind) + ' ' + places;
    line2.resize(18, ' ');
    return v8_fixture::message_header(line1, line2, title) + "Body\r\n";
}

/// What the check sees of a directory: every entry's bytes, permissions and time of
/// last change. A check must leave it as it was.
struct Entry {
    // The file's bytes, or "<dir>" for anything that is not a regular file.
    std::string bytes;
    fs::perms perms;
    // Taken from last_write_time, so a rewrite that keeps the same bytes can still show through
    // its time.
    fs::file_time_type modified;
    bool operator==(const Entry&) const = default;
};

std::map<std::string, Entry> snapshot(const fs::path& dir) {
    std::map<std::string, Entry> entries;
    // Keyed by file name, one level deep; the map's sorted order lets two snapshots compare entry
    // by entry.
    for (const auto& entry : fs::directory_iterator(dir)) {
        entries[entry.path().filename().string()] = {
            entry.is_regular_file() ? read_file(entry.path()) : "<dir>",
            entry.status().permissions(), fs::last_write_time(entry.path())};
    }
    return entries;
}

struct Checked {
    std::string output;
    // 0 for no damage, 1 when damage is found, 2 when no check could be made, as the tests in this
    // file expect.
    int status;
};

/// Checks dir in-process, and that the check changed nothing in it.
Checked check(const fs::path& dir) {
    // The snapshots are compared with EXPECT, not ASSERT, so a changed directory is reported and
    // the output is still returned.
    const auto before = snapshot(dir);
    std::ostringstream out;
    const int status = mailcheck::check_directory(dir, out);
    EXPECT_TRUE(snapshot(dir) == before) << "the check changed the directory";
    return {out.str(), status};
}

void rebuild(const fs::path& dir) {
    // mailfix reads its input from answer, here a single empty line.
    std::istringstream answer("\n");
    std::ostringstream out;
    // No arguments, the directory passed in, status 0 expected; mailfix's output is shown on
    // failure.
    ASSERT_EQ(mailfix::run({}, answer, out, dir), 0) << out.str();
}

/// A store just rebuilt by mailfix: message 5, message 6 to a list of two whose list
/// file is there, message 7.
void lay_out_rebuilt(const fs::path& dir) {
    write_file(dir / "5", message_file(5, "Five"));
    // Message 6 has status 'F', field_c ALLBBS and list kind 1 with two places, matching the two
    // lines of ALLBBS.DIS.
    write_file(dir / "6", message_file(6, "To all", 'F', "ALLBBS", '1', "12"));
    write_file(dir / "ALLBBS.DIS", "DB0AA\r\nDB0BB-2\r\n");
    write_file(dir / "7", message_file(7, "Seven", 'Y'));
    rebuild(dir);
}

/// Changes the bytes at offset of the file.
void patch(const fs::path& file, std::size_t offset, const std::string& bytes) {
    std::string data = read_file(file);
    // Replaces bytes.size() bytes in place, so the file keeps its length unless the patch runs
    // past its end.
    data.replace(offset, bytes.size(), bytes);
    write_file(file, data);
}

std::string u16(unsigned value) {
    // Low byte first, as put_u16 stores it.
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

TEST(MailcheckV9, DirectoryThatMailfixJustRebuiltIsClean) {
    TempDir dir;
    lay_out_rebuilt(dir.path());
    const Checked c = check(dir.path());
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.output, "mailcheck: no damage; a rebuild would change 0 of 3 records\n");
}

TEST(MailcheckV9, StoreConvertedByMailconvShowsWhatARebuildWouldChange) {
    using namespace v8_fixture;
    TempDir dir;
    // next_msg_number 300 and aux_msg_number 301, which the output shows a rebuild setting to 43,
    // one past the highest message 42.
    std::string index = v8_header(1, 300, 301, 3, "HDR6", "WXYZ");
    index += v8_message({.next = 2,
                         .last_number = 40,
                         .msg_number = 40,
                         .status_bits = 0x05,
                         .field_a = "DB0AA",
                         .title = "Two bits"});
    // Message 41 points at the destination record, whose list NOLIST has no .DIS file in the
    // directory.
    index += v8_message({.next = 3,
                         .dest_record = 4,
                         .last_number = 41,
                         .msg_number = 41,
                         .field_c = "NOLIST",
                         .title = "To a list"});
    index += v8_message({.next = 0, .last_number = 42, .msg_number = 42, .title = "Plain"});
    index += v8_destination({"N0ABC", "W1XYZ"}, {1, 2}, 2);
    write_file(dir / "MAIL.DAT", index);
    for (unsigned m : {40u, 41u, 42u}) write_file(dir / std::to_string(m), "Text\r\n");
    {
        std::ostringstream out;
        std::istringstream in;
        const char* args[] = {"mailconv", "."};
        // mailconv converts the store in place first, so the check that follows sees the converted
        // store.
        ASSERT_EQ(mailconv::run_mailconv(args, in, out, dir.path()), 0) << out.str();
    }
    const Checked c = check(dir.path());
    // Status 0: what a rebuild would change is reported but is not damage.
    EXPECT_EQ(c.status, 0);
    // Status 0x05 keeps only its 'K' bit 0x04, empty fields become blanks of their width, "DB0AA"
    // is right-aligned to 6, and message 41 loses its list kind and destinations because
    // NOLIST.DIS is missing.
    EXPECT_EQ(c.output,
              "rebuild: message 40 (record 1, file 40): status_bits 0x05 -> 0x04\n"
              "rebuild: message 40 (record 1, file 40): field_a \"DB0AA\" -> \" DB0AA\"\n"
              "rebuild: message 40 (record 1, file 40): field_b \"\" -> \"      \"\n"
              "rebuild: message 40 (record 1, file 40): field_c \"\" -> \"      \"\n"
              "rebuild: message 40 (record 1, file 40): field_d \"\" -> \"      \"\n"
              "rebuild: message 40 (record 1, file 40): field_e \"\" -> \"    \"\n"
              "rebuild: message 40 (record 1, file 40): field_f \"\" -> \"            \"\n"
              "rebuild: 41: message 41: mailfix would find no list file: restored without "
              "NOLIST.DIS (file is not found)\n"
              "rebuild: message 41 (record 2, file 41): list_kind 1 -> 0\n"
              "rebuild: message 41 (record 2, file 41): field_a \"\" -> \"      \"\n"
              "rebuild: message 41 (record 2, file 41): field_b \"\" -> \"      \"\n"
              "rebuild: message 41 (record 2, file 41): field_d \"\" -> \"      \"\n"
              "rebuild: message 41 (record 2, file 41): field_e \"\" -> \"    \"\n"
              "rebuild: message 41 (record 2, file 41): field_f \"\" -> \"            \"\n"
              "rebuild: message 41 (record 2, file 41): destinations [\"N0ABC\" \"W1XYZ\"] -> []\n"
              "rebuild: message 42 (record 3, file 42): field_a \"\" -> \"      \"\n"
              "rebuild: message 42 (record 3, file 42): field_b \"\" -> \"      \"\n"
              "rebuild: message 42 (record 3, file 42): field_c \"\" -> \"      \"\n"
              "rebuild: message 42 (record 3, file 42): field_d \"\" -> \"      \"\n"
              "rebuild: message 42 (record 3, file 42): field_e \"\" -> \"    \"\n"
              "rebuild: message 42 (record 3, file 42): field_f \"\" -> \"            \"\n"
              "rebuild: header: next_msg_number 300 -> 43 (proposed; the sysop may answer "
              "another)\n"
              "rebuild: header: aux_msg_number 301 -> 43 (proposed; the sysop may answer "
              "another)\n"
              "rebuild: header: header_text6 \"HDR6\" -> \"\"\n"
              "rebuild: header: header_text4 \"WXYZ\" -> \"\"\n"
              "mailcheck: no damage; a rebuild would change 3 of 3 records and the header "
              "record\n");
}

struct Damage {
    const char* name;
    // Damages a freshly rebuilt store in the directory given.
    std::function<void(const fs::path&)> make;
    const char* line;  ///< the line that tells it
    // How many findings the summary line counts.
    unsigned findings;
};

TEST(MailcheckV9, EachDamageIsToldWithItsLine) {
    // The store from lay_out_rebuilt is a header record and three message records, 1024 bytes, so
    // five more make 1029; the header has next_record at 0, first_record at 2 and message_count at
    // 13, and record n, starting at n × 256, has record_number at +1 and the message number at +5;
    // cutting the file to 768 bytes leaves 2 of the 3 records.
    const std::vector<Damage> damages = {
        {"no index", [](const fs::path& d) { fs::remove(d / "MAIL.DAT"); },
         "damage: MAIL.DAT is not there", 1},
        {"index of a partial record",
         [](const fs::path& d) { write_file(d / "MAIL.DAT", read_file(d / "MAIL.DAT") + "12345"); },
         "damage: MAIL.DAT: 1029 bytes, not a whole number of 256-byte records", 1},
        {"next_record", [](const fs::path& d) { patch(d / "MAIL.DAT", 0, u16(9)); },
         "damage: MAIL.DAT: next_record is 9, not record_count + 1 = 4", 1},
        {"first_record", [](const fs::path& d) { patch(d / "MAIL.DAT", 2, u16(2)); },
         "damage: MAIL.DAT: first_record is 2, not 1", 1},
        {"message_count", [](const fs::path& d) { patch(d / "MAIL.DAT", 13, u16(2)); },
         "damage: MAIL.DAT: message_count is 2, not record_count = 3", 1},
        {"a record missing for the count",
         [](const fs::path& d) { fs::resize_file(d / "MAIL.DAT", 3 * 256); },
         "damage: MAIL.DAT: holds 2 of the 3 records its header counts", 2},
        {"record_number out of place",
         [](const fs::path& d) { patch(d / "MAIL.DAT", 2 * 256 + 1, u16(5)); },
         "damage: record 2: record_number is 5", 1},
        {"a record without its file", [](const fs::path& d) { fs::remove(d / "7"); },
         "damage: record 3: message 7: its message file is not there", 1},
        {"a file without its record",
         [](const fs::path& d) { write_file(d / "9", message_file(9, "New")); },
         "damage: 9: message 9 has no record in MAIL.DAT", 1},
        {"two records for one message",
         [](const fs::path& d) { patch(d / "MAIL.DAT", 3 * 256 + 5, u16(5)); },
         "damage: record 3: message 5 has a record already, record 1", 2},
        {"two files for one message",
         [](const fs::path& d) { write_file(d / "0005", read_file(d / "5")); },
         "damage: 5: message 5 is in message file 0005 too", 1},
        {"a corrupted file",
         [](const fs::path& d) { write_file(d / "8", std::string(300, 'x')); },
         "damage: 8: corrupted (no valid message header): a rebuild would set it aside as 8.BAD",
         1},
    };
    // Each damage gets a store of its own.
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        lay_out_rebuilt(dir.path());
        damage.make(dir.path());
        const Checked c = check(dir.path());
        EXPECT_EQ(c.status, 1);
        // A newline in front lets the first line match as well, and the newlines around the line
        // make the match a whole line.
        EXPECT_NE(("\n" + c.output).find(std::string("\n") + damage.line + "\n"), std::string::npos)
            << c.output;
        // The summary starts its own line and says "finding" or "findings" by the count.
        const std::string summary = "mailcheck: " + std::to_string(damage.findings) +
                                    (damage.findings == 1 ? " finding" : " findings") +
                                    " of damage; ";
        EXPECT_NE(c.output.find("\n" + summary), std::string::npos) << c.output;
    }
}

TEST(MailcheckV9, RecordsInAnotherOrderAreOneLine) {
    TempDir dir;
    lay_out_rebuilt(dir.path());
    // Records 1 and 3 change places, each with its own record_number.
    std::string index = read_file(dir / "MAIL.DAT");
    // Records 1 and 3 start at 256 and 768.
    std::string first = index.substr(256, 256), third = index.substr(768, 256);
    // record_number is at offset 1 of a record; each moved record gets the number of its new
    // place, so only the order is out of line.
    first.replace(1, 2, u16(3));
    third.replace(1, 2, u16(1));
    index.replace(256, 256, third);
    index.replace(768, 256, first);
    write_file(dir / "MAIL.DAT", index);
    const Checked c = check(dir.path());
    // An order other than by message number is a rebuild note, not damage.
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.output,
              "rebuild: MAIL.DAT's records stand in another order than a rebuild's (by message "
              "number): message 6 stands at record 2, after message 5 at record 3\n"
              "mailcheck: no damage; a rebuild would change 0 of 3 records\n");
}

TEST(MailcheckV9, CheckThatCannotBeMade) {
    TempDir dir;
    write_file(dir / "1", message_file(1, "One"));
    // An index that is a directory cannot be read, so no check is made and the status is 2.
    fs::create_directory(dir / "MAIL.DAT");
    Checked c = check(dir.path());
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.output, "mailcheck: MAIL.DAT: Is a directory\n");

    std::ostringstream out;
    EXPECT_EQ(mailcheck::check_directory(dir / "none", out), 2);
    // The reason in the host's words.
    const std::string told = "mailcheck: " + (dir / "none").string() + ": ";
    // The host's error text varies, so only the prefix is fixed, and at least one byte of reason
    // plus the newline must follow it.
    EXPECT_TRUE(out.str().starts_with(told) && out.str().size() > told.size() + 1) << out.str();

    out.str("");
    // Two directories are a usage error with status 2; rfind at 0 tests that the output starts
    // with the message.
    EXPECT_EQ(mailcheck::run({"a", "b"}, out), 2);
    EXPECT_EQ(out.str().rfind("mailcheck: one mail directory at most\nUsage: mailcheck [DIR]\n", 0),
              0u)
        << out.str();
}

/// mailconv's output for dir, run on a copy of it, up to its summary line, each line
/// as mailcheck shows it ("convert: " in front).
std::string conversion_of(const fs::path& dir) {
    // mailconv changes the directory it converts, so it runs on a copy and dir stays as mailcheck
    // must see it.
    TempDir copy;
    for (const auto& entry : fs::directory_iterator(dir))
        fs::copy_file(entry.path(), copy / entry.path().filename().string());
    std::ostringstream out;
    std::istringstream in;
    const char* args[] = {"mailconv", "."};
    (void)mailconv::run_mailconv(args, in, out, copy.path());
    std::istringstream lines(out.str());
    std::string shown;
    for (std::string line; std::getline(lines, line);) {
        // Lines from the first one starting "Deleting " on are not part of what mailcheck shows.
        if (line.starts_with("Deleting ")) break;
        shown += "convert: " + line + "\n";
    }
    return shown;
}

TEST(MailcheckV8, StoreThatConvertsWhole) {
    using namespace v8_fixture;
    TempDir dir;
    // Message 8 has a destination record naming one call.
    write_file(dir / "MAIL.DAT", v8_header(1, 9, 9, 2) +
                                     v8_message({.next = 2, .msg_number = 7, .title = "Seven"}) +
                                     v8_message({.dest_record = 3, .msg_number = 8, .title = "Eight"}) +
                                     v8_destination({"N0ABC"}, {1}, 1));
    write_file(dir / "7", "Text\r\n");
    // An empty message file still converts whole.
    write_file(dir / "8", "");
    const Checked c = check(dir.path());
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.output,
              "convert: 00007 Seven\n"
              "convert: 00008 Eight\n"
              "convert: MAIL.DAT had 2 messages, MAIL.NEW has 2 messages.\n"
              "mailcheck: version 8: mailconv would convert every message whole\n");
    // Everything before mailcheck's own last line is mailconv's output, line for line.
    EXPECT_EQ(c.output.substr(0, c.output.rfind("mailcheck:")), conversion_of(dir.path()));
}

TEST(MailcheckV8, MissingAndConvertedFilesAndDestinationsVersion9CannotHold) {
    using namespace v8_fixture;
    TempDir dir;
    std::vector<std::string> entries;
    std::vector<std::uint8_t> states;
    // Twenty destinations, DB10 to DB29; version 9 keeps 16 places, DB10 to DB25, so DB26 to DB29
    // are reported as not kept.
    for (int i = 0; i < 20; ++i) {
        entries.push_back("DB" + std::to_string(10 + i));
        states.push_back(1);
    }
    write_file(dir / "MAIL.DAT",
               v8_header(1, 20, 20, 4) +
                   v8_message({.next = 2, .msg_number = 11, .title = "Its file is gone"}) +
                   v8_message({.next = 3, .msg_number = 12, .title = "Converted before"}) +
                   v8_message({.next = 4, .dest_record = 5, .msg_number = 13, .title = "To 20"}) +
                   v8_message({.msg_number = 14, .title = std::string(90, 'T')}) +
                   v8_destination(entries, states, 20));
    // Message 12's file already starts with a message header, which mailconv reports as converted
    // before.
    write_file(dir / "12", message_header(" 12 PN", "0", "Converted before") + "Text");
    write_file(dir / "13", "Text\r\n");
    write_file(dir / "14", "Text\r\n");
    const Checked c = check(dir.path());
    EXPECT_EQ(c.status, 1);
    // The 90-byte title is cut to 79 bytes, so message 14 converts, but not whole.
    EXPECT_EQ(c.output,
              "convert: 00011 textfile for this message not found\n"
              "convert: 00012 was previously converted\n"
              "convert: 00013 To 20\n"
              "convert: 00013 destinations not kept: DB26 DB27 DB28 DB29\n"
              "convert: 00014 " + std::string(79, 'T') + "\n"
              "convert: 00014 title cut, whole: " + std::string(90, 'T') + "\n"
              "convert: MAIL.DAT had 4 messages, MAIL.NEW has 2 messages.\n"
              "mailcheck: version 8: mailconv would convert 2 of the 4 messages on its chain, "
              "2 of them not whole\n");
    EXPECT_EQ(c.output.substr(0, c.output.rfind("mailcheck:")), conversion_of(dir.path()));
}

TEST(MailcheckV8, DamagedAndShortChainsAsMailconvTellsThem) {
    using namespace v8_fixture;
    struct Case {
        const char* name;
        std::string index;
        const char* last;  ///< mailcheck's own last line
    };
    const Case cases[] = {
        {"a link past the end",
         v8_header(1, 10, 10, 2) + v8_message({.next = 7, .msg_number = 5, .title = "T"}),
         "mailcheck: version 8: mailconv would stop before it converts anything: the index is "
         "damaged\n"},
        {"a chain shorter than its count",
         v8_header(1, 10, 10, 3) + v8_message({.msg_number = 5, .title = "T"}),
         "mailcheck: version 8: mailconv would convert 1 of the 1 messages on its chain, 0 of "
         "them not whole, and keep MAIL.DAT\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        write_file(dir / "MAIL.DAT", k.index);
        write_file(dir / "5", "Text\r\n");
        const Checked c = check(dir.path());
        EXPECT_EQ(c.status, 1);
        ASSERT_TRUE(c.output.ends_with(k.last)) << c.output;
        const std::string conversion = conversion_of(dir.path());
        // mailconv's own lines, with the path as mailcheck names the index.
        std::string expected;
        std::istringstream lines(conversion);
        for (std::string line; std::getline(lines, line);) {
            // mailconv named the index by the "." it was given, while mailcheck names it by the
            // full directory path.
            const std::string from = "mailconv: " + mailconv::join_path(".", "MAIL.DAT");
            const std::string to = "mailconv: " + mailconv::join_path(dir.path().string(), "MAIL.DAT");
            if (line.find(from) != std::string::npos) line.replace(line.find(from), from.size(), to);
            expected += line + "\n";
        }
        EXPECT_EQ(c.output.substr(0, c.output.rfind("mailcheck:")), expected);
        // Makes sure the comparison covered at least one of mailconv's own error lines.
        EXPECT_NE(expected.find("mailconv: "), std::string::npos) << expected;
    }
}

#ifndef _WIN32
TEST(MailcheckV9, FileThatMailfixCouldNotOpenForWriting) {
    // Root passes file permission checks, so a root run switches its effective uid to 65534 for
    // the check; if it cannot switch there and back, the test is skipped.
    if (geteuid() == 0 && (seteuid(65534) != 0 || seteuid(0) != 0))
        GTEST_SKIP() << "root that cannot act as an ordinary user";
    TempDir dir;
    lay_out_rebuilt(dir.path());
    // The directory itself is writable, so only the files' own permissions stop mailfix.
    fs::permissions(dir.path(), fs::perms::all);
    // File 6 and MAIL.DAT are made read-only; the other files stay writable.
    fs::permissions(dir / "6", fs::perms::owner_read | fs::perms::group_read |
                                   fs::perms::others_read);
    fs::permissions(dir / "MAIL.DAT", fs::perms::owner_read | fs::perms::group_read |
                                          fs::perms::others_read);
    for (const char* name : {"5", "7", "ALLBBS.DIS"})
        fs::permissions(dir / name, fs::perms::all);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    const Checked c = check(dir.path());
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    // Status 0: files mailfix could not open for writing are rebuild notes, not damage.
    EXPECT_EQ(c.status, 0);
    // Without a writable MAIL.DAT the rebuild stops; without file 6, message 6 is left out, so the
    // header counts drop by one: next_record 4 to 3, record_count and message_count 3 to 2.
    EXPECT_EQ(c.output,
              "rebuild: MAIL.DAT: mailfix could not open it for writing (Permission denied): a "
              "rebuild would stop at its start\n"
              "rebuild: 6: mailfix could not open it for writing (Permission denied): it would "
              "be bypassed\n"
              "rebuild: record 2: message 6: a rebuild would leave it out, with its file\n"
              "rebuild: header: next_record 4 -> 3\n"
              "rebuild: header: record_count 3 -> 2\n"
              "rebuild: header: message_count 3 -> 2\n"
              "mailcheck: no damage; a rebuild would change 1 of 3 records and the header "
              "record\n");
}
#endif

/// How many lines of text hold part.
std::size_t lines_holding(const std::string& text, const std::string& part) {
    // Counts matching lines, not occurrences.
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) ++count;
    return count;
}

TEST(MailcheckV9, FilesReadAheadGiveTheSameLines) {
#ifndef _WIN32
    if (geteuid() == 0 && (seteuid(65534) != 0 || seteuid(0) != 0))
        GTEST_SKIP() << "root that cannot act as an ordinary user";
    const bool root = geteuid() == 0;
#endif
    // Every n-th message file read-only, not to be read at all (POSIX), or corrupted,
    // the first that applies; and one file without a record.
    struct Case {
        const char* name;
        // files is how many message files are laid out; each n-th file is damaged by the first
        // rule whose divisor divides n, corrupted before unreadable before read-only, and an
        // unreadable_every of 0 means none.
        unsigned files, read_only_every, unreadable_every, corrupted_every;
    };
    const Case cases[] = {
        {"fewer files than a run", 3, 2, 0, 3},
        {"a run and a bit", 17, 4, 5, 7},
        {"more files than the ring holds", 1300, 97, 89, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (unsigned n = 1; n <= c.files; ++n)
            write_file(dir / std::to_string(n), message_file(n, "Message " + std::to_string(n)));
        rebuild(dir.path());
        // A file five past the last rebuilt one, which has no record.
        write_file(dir / std::to_string(c.files + 5), message_file(c.files + 5, "No record"));
        fs::permissions(dir.path(), fs::perms::all);
        const fs::perms writable = fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::group_write |
                                   fs::perms::others_read | fs::perms::others_write;
        const fs::perms read_only =
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        // MAIL.DAT and the extra file stay writable, so the only permission lines come from the
        // chosen files.
        fs::permissions(dir / "MAIL.DAT", writable);
        fs::permissions(dir / std::to_string(c.files + 5), writable);
        std::size_t read_only_files = 0, unreadable_files = 0, corrupted_files = 0;
        for (unsigned n = 1; n <= c.files; ++n) {
            const fs::path file = dir / std::to_string(n);
            // With 1300 files and divisors 101, 89 and 97, file 101 is corrupted, file 89
            // unreadable on POSIX and file 97 read-only.
            if (n % c.corrupted_every == 0) {
                write_file(file, "not a message");
                fs::permissions(file, writable);
                ++corrupted_files;
#ifndef _WIN32
            } else if (c.unreadable_every != 0 && n % c.unreadable_every == 0) {
                // No permission bits at all, so the check cannot read the file.
                fs::permissions(file, fs::perms::none);
                ++unreadable_files;
#endif
            } else if (n % c.read_only_every == 0) {
                fs::permissions(file, read_only);
                ++read_only_files;
            } else {
                fs::permissions(file, writable);
            }
        }
        const auto before = snapshot(dir.path());

        std::map<mailcheck::ReadingAhead, Checked> checked;
#ifndef _WIN32
        if (root) {
            ASSERT_EQ(seteuid(65534), 0);
        }
#endif
        // The same directory is checked once with each reading-ahead mode, all under the same uid.
        for (mailcheck::ReadingAhead ahead :
             {mailcheck::ReadingAhead::never, mailcheck::ReadingAhead::always,
              mailcheck::ReadingAhead::where_it_pays}) {
            std::ostringstream out;
            const int status = mailcheck::check_directory(dir.path(), out, ahead);
            checked[ahead] = {out.str(), status};
        }
#ifndef _WIN32
        if (root) {
            ASSERT_EQ(seteuid(0), 0);
        }
#endif
        // None of the three checks changed the directory.
        EXPECT_TRUE(snapshot(dir.path()) == before);

        const Checked& plain = checked[mailcheck::ReadingAhead::never];
        EXPECT_EQ(plain.status, 1);
        // Each damaged file gives exactly one line of its own kind.
        EXPECT_EQ(lines_holding(plain.output, "mailfix could not open it for writing"),
                  read_only_files);
        EXPECT_EQ(lines_holding(plain.output, ": cannot be read: Permission denied"),
                  unreadable_files);
        EXPECT_EQ(lines_holding(plain.output, ": corrupted (no valid message header)"),
                  corrupted_files);
        // The file without a record is reported once.
        EXPECT_EQ(lines_holding(plain.output, "has no record in MAIL.DAT"), 1u);
        for (mailcheck::ReadingAhead ahead :
             {mailcheck::ReadingAhead::always, mailcheck::ReadingAhead::where_it_pays}) {
            EXPECT_EQ(checked[ahead].status, plain.status);
            // Reading ahead must change neither the lines, nor their order, nor the status.
            EXPECT_EQ(checked[ahead].output, plain.output);
        }
    }
}

}  // namespace

namespace {

std::string mailcheck_program() { return test_support::program_path("mailcheck"); }

TEST(MailcheckProgram, HelpVersionAndADirectoryOnTheCommandLine) {
    TempDir dir, elsewhere;
    lay_out_rebuilt(dir.path());
    // --help run from a directory holding no store still prints the usage first.
    auto help = test_support::run_program(mailcheck_program(), {"--help"}, "", elsewhere.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind(test_support::host_text("Usage: mailcheck [DIR]\n"), 0), 0u);
    auto version = test_support::run_program(mailcheck_program(), {"--version"}, "", dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output,
              test_support::host_text(std::string("mailcheck ") + BBS_TOOLS_VERSION + "\n"));
    const auto before = snapshot(dir.path());
    // The current directory by default, or the one named.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{dir.path().string()}}) {
        auto r = test_support::run_program(mailcheck_program(), args, "",
                                           args.empty() ? dir.path() : elsewhere.path());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, test_support::host_text(
                                "mailcheck: no damage; a rebuild would change 0 of 3 records\n"));
        EXPECT_EQ(r.errors, "");
    }
    // Neither run changed the store.
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

#ifndef _WIN32
TEST(MailcheckProgram, StandardOutputThatFailsMeansNoCheck) {
    TempDir dir;
    lay_out_rebuilt(dir.path());
    // The shell gets the program as $0 and replaces itself with it, with standard output on
    // /dev/full, where every write fails with ENOSPC.
    auto r = test_support::run_program(
        "/bin/sh", {"-c", "exec \"$0\" > /dev/full", mailcheck_program()}, "", dir.path());
    // A report that cannot be written counts as no check: status 2, with the reason on standard
    // error.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "mailcheck: write error: No space left on device\n");
}

/// The system calls of a run that change something: a file opened for writing,
/// created, written (other than standard output), renamed, linked, deleted, synced,
/// truncated, or given other permissions, owner or times.
bool changes_something(const std::string& call, const std::string& args) {
    // System calls that change files or their metadata whatever their arguments.
    static const char* const changing[] = {
        "creat", "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat",
        "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "mknod", "mknodat", "truncate",
        "ftruncate", "fallocate", "fsync", "fdatasync", "sync", "syncfs", "sync_file_range",
        "chmod", "fchmod", "fchmodat", "chown", "fchown", "fchownat", "lchown", "utimensat",
        "utimes", "futimesat", "copy_file_range", "sendfile", "splice"};
    for (const char* name : changing)
        if (call == name) return true;
    // An open counts only with a flag that writes, creates or truncates.
    if (call == "open" || call == "openat" || call == "openat2") {
        for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND",
                                 "O_TMPFILE"})
            if (args.find(flag) != std::string::npos) return true;
    }
    if (call == "write" || call == "pwrite64" || call == "writev" || call == "pwritev" ||
        call == "pwritev2")
        return args.rfind("1,", 0) != 0;
    return false;
}

TEST(MailcheckProgram, UnderStraceNothingIsOpenedForWritingOrChanged) {
#ifdef BBS_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime writes pipes of its own and stops under strace";
#endif
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace here";
    struct Store {
        const char* name;
        std::function<void(const fs::path&)> lay_out;
        const char* expected;  ///< a line the check prints
        const char* list;      ///< a list file it reads, or none
        bool read_ahead = false;  ///< enough files to be read ahead by a second thread
    };
    const Store stores[] = {
        // Damage, a change and a list file to read: every path of the version-9 check.
        {"version 9",
         [](const fs::path& d) {
             lay_out_rebuilt(d);
             write_file(d / "8", std::string(300, 'x'));
             // status_bits is at offset 10 of a record; record 1's becomes 0x05, which a rebuild
             // from message 5's file, status 'N', would set to 0x00.
             patch(d / "MAIL.DAT", 256 + 10, "\x05");
         },
         "status_bits 0x05 -> 0x00", "ALLBBS.DIS"},
        {"version 8",
         [](const fs::path& d) {
             using namespace v8_fixture;
             write_file(d / "MAIL.DAT",
                        v8_header(1, 10, 10, 2) +
                            v8_message({.next = 2, .msg_number = 7, .title = "Seven"}) +
                            v8_message({.msg_number = 8, .title = "Eight"}));
             write_file(d / "7", "Text\r\n");
         },
         "convert: 00008 textfile for this message not found", nullptr},
        {"version 9, files read ahead",
         [](const fs::path& d) {
             // 1000 message files, enough for the files to be read ahead by a second thread.
             for (unsigned n = 1; n <= 1000; ++n)
                 write_file(d / std::to_string(n), message_file(n, "Message"));
             rebuild(d);
             write_file(d / "1001", std::string(300, 'x'));
         },
         "damage: 1001: corrupted", nullptr, true},
    };
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        TempDir dir, scratch;
        store.lay_out(dir.path());
        const auto before = snapshot(dir.path());
        const fs::path trace = scratch / "trace";
        // -f follows every thread and child, -qq drops strace's own notices, and -o writes the
        // trace to a file outside the store.
        auto r = test_support::run_program(
            "/usr/bin/strace", {"-f", "-qq", "-o", trace.string(), mailcheck_program()}, "",
            dir.path());
        // Each store has damage, so the status is 1.
        EXPECT_EQ(r.status, 1) << r.output << r.errors;
        EXPECT_NE(r.output.find(store.expected), std::string::npos) << r.output;
        EXPECT_TRUE(snapshot(dir.path()) == before);

        std::istringstream lines(read_file(trace));
        std::string line, changing;
        // read_list starts true when the store names no list file.
        bool read_index = false, read_list = store.list == nullptr, wrote_output = false;
        bool second_thread = false;
        while (std::getline(lines, line)) {
            // "PID call(args) = result"
            const auto start = line.find_first_not_of("0123456789 ");
            const auto paren = line.find('(', start);
            // Lines with no '(' hold no call and are skipped.
            if (start == std::string::npos || paren == std::string::npos) continue;
            const std::string call = line.substr(start, paren - start);
            const std::string args = line.substr(paren + 1);
            if (changes_something(call, args)) changing += line + "\n";
            // strace shows the path in quotes followed by the flags, so this finds MAIL.DAT opened
            // read-only.
            if (call == "openat" && args.find("MAIL.DAT\", O_RDONLY") != std::string::npos)
                read_index = true;
            if (store.list && call == "openat" &&
                args.find(std::string(store.list) + "\", O_RDONLY") != std::string::npos)
                read_list = true;
            if (call == "write" && args.rfind("1,", 0) == 0) wrote_output = true;
            // A clone or clone3 call means a thread or process was started.
            if (call == "clone" || call == "clone3") second_thread = true;
        }
        EXPECT_EQ(changing, "");
        // The trace saw the run: the index and the list file read, the report written.
        EXPECT_TRUE(read_index);
        EXPECT_TRUE(read_list);
        EXPECT_TRUE(wrote_output);
        // The second thread's calls are in the trace too.
        if (store.read_ahead && platform::processors_available() >= 2) {
            EXPECT_TRUE(second_thread);
        }
    }
}
#endif

}  // namespace
