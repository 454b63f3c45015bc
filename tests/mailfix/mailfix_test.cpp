// mailfix: the sort with its wrap-around, list files, callsigns, and whole runs on
// directories built in code, in-process and through the built program.
#include "mailfix/mailfix.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include "mail/mail_index.h"
#include "tests/support/test_support.h"

namespace {

using mail::Record;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace mr = mail::message_record;

// Two trailing blanks and no newline: every expected output that reaches the prompt ends with this
// text.
const std::string prompt_tail = "Enter return if OK or new message number  ";

/// A message file: the header as the converter writes it, then a body.
std::string message_file(unsigned number, const std::string& title, char status = 'N',
                         const char* field_c = "", char kind = '0', const char* status_string = "",
                         const std::string& body = "Body\r\n") {
    // The status string always has its 16 places, blanks after the digits.
    std::string places(status_string);
    // %16.16s right-aligns a shorter string, so padding first keeps the digits at the start: "120"
    // prints as "120" and 13 blanks.
    places.resize(16, ' ');
    char text[512];
    // Widths match record_of: "W1AW" prints right-aligned as "  W1AW", an empty field as six
    // blanks, and field_c "  AB" as "    AB"; the number is printed twice.
    int n = std::snprintf(
        text, sizeof text,
        "%5u %c%c %5u %6.6s %6.6s %6.6s %6.6s %4.4s %-12.12s %5u\r\n%c %16.16s\r\n%s\r\n", number,
        'P', status, 0u, "N0CALL", "W1AW", field_c, "", "", "", number, kind, places.c_str(),
        title.c_str());
    std::string header(text, static_cast<std::size_t>(n));
    header.resize(253, '\0');
    // The literal's length must be given because it starts with NUL; these three bytes sit at
    // offsets 253-255, and the corruption tests break them at 255.
    return header + std::string("\0\r\n", 3) + body;
}

/// The message record mailfix makes of message_file(number, title, ...).
struct Expected {
    // Field order lets tests write record_of({1, 5, "First one"}): record number, then the message
    // number used for both number words.
    std::uint16_t record_number;
    std::uint16_t number;
    std::string title{};
    std::uint8_t status_bits = 0;
    // Six blanks by default, as message_file prints an empty field_c.
    std::string field_c = "      ";
    std::uint8_t list_kind = 0;
    std::string dest_status{};  ///< one byte a place
    std::uint8_t dest_count = 0;
    std::vector<std::string> entries{};
};

// Starts all zero and puts each string's bytes unpadded, so any destination entry or status byte
// not given stays 0.
Record record_of(const Expected& e) {
    Record r{};
    auto put = [&](std::size_t offset, const std::string& s) {
        std::memcpy(r.data() + offset, s.data(), s.size());
    };
    r[mr::list_kind] = e.list_kind;
    mail::put_u16(r, mr::record_number, e.record_number);
    // The test messages carry one number, written to both number words.
    mail::put_u16(r, mr::last_number, e.number);
    mail::put_u16(r, mr::msg_number, e.number);
    r[mr::msg_type] = 'P';
    r[mr::status_bits] = e.status_bits;
    put(mr::field_a, "N0CALL");
    // Right-aligned, as message_file's %6.6s prints "W1AW".
    put(mr::field_b, "  W1AW");
    put(mr::field_c, e.field_c);
    put(mr::field_d, "      ");
    put(mr::field_e, "    ");
    put(mr::field_f, std::string(12, ' '));
    put(mr::title, e.title);
    for (std::size_t k = 0; k < e.entries.size(); ++k)
        put(mr::destinations + k * mr::dest_entry_size, e.entries[k]);
    put(mr::dest_status, e.dest_status);
    r[mr::dest_count] = e.dest_count;
    return r;
}

// Same layout as v9_header: count + 1 in word 0, count in words 4 and 13, the next number in both
// 6 and 8, version 9 at byte 10.
Record header_record(std::uint16_t count, std::uint16_t next_msg_number) {
    Record r{};
    mail::put_u16(r, 0, static_cast<std::uint16_t>(count + 1));
    mail::put_u16(r, 2, 1);
    mail::put_u16(r, 4, count);
    mail::put_u16(r, 6, next_msg_number);
    mail::put_u16(r, 8, next_msg_number);
    r[10] = 9;
    mail::put_u16(r, 13, count);
    return r;
}

std::string bytes_of(const std::vector<Record>& records) {
    std::string s;
    for (const auto& r : records) s.append(r.begin(), r.end());
    return s;
}

struct Outcome {
    std::string output;
    int status;
};

// Runs mailfix in-process with no arguments and the answer as input; every line it prints, error
// lines included, lands in the one output string.
Outcome run_in(const TempDir& dir, const std::string& answer) {
    std::istringstream in(answer);
    std::ostringstream out;
    int status = mailfix::run({}, in, out, dir.path());
    return {out.str(), status};
}

// Sizes first, then byte by byte, so a failure names the record (i / 256) and offset (i % 256) of
// the first difference; ASSERT stops there instead of reporting hundreds of bytes.
void expect_index(const TempDir& dir, const std::vector<Record>& records) {
    const std::string got = read_file(dir / "MAIL.DAT");
    const std::string want = bytes_of(records);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(int(static_cast<std::uint8_t>(got[i])), int(static_cast<std::uint8_t>(want[i])))
            << "record " << i / 256 << " offset " << i % 256;
    }
}

TEST(MailfixSort, WrapAroundOrderAndNumericOrder) {
    // 65535 sorts before 1 by wrap-around, leading zeros are ignored, and 65536 compares equal to
    // 0.
    EXPECT_LT(mailfix::compare_message_names("65535", "1"), 0);
    EXPECT_GT(mailfix::compare_message_names("1", "65535"), 0);
    EXPECT_EQ(mailfix::compare_message_names("0123", "123"), 0);
    EXPECT_EQ(mailfix::compare_message_names("65536", "0"), 0);
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> sorted;
    };
    // The second and fourth cases show the wrap-around: 65000 comes before 100 and 100 before
    // 32000.
    const Case cases[] = {
        {{"7", "12", "100", "9"}, {"7", "9", "12", "100"}},
        {{"2", "65535", "1", "65530"}, {"65530", "65535", "1", "2"}},
        {{"123", "0123", "5"}, {"5", "0123", "123"}},
        {{"32000", "65000", "100"}, {"65000", "100", "32000"}},
        {{"1"}, {"1"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto names = c.names;
        mailfix::sort_message_names(names);
        EXPECT_EQ(names, c.sorted);
        // Beyond the exact order, each neighbouring pair must compare not greater.
        for (std::size_t i = 1; i < names.size(); ++i)
            EXPECT_LE(mailfix::compare_message_names(names[i - 1], names[i]), 0);
    }
}

TEST(MailfixSort, NumbersSpreadOverTheWholeRangeStillSortWithoutLoss) {
    // No consistent order exists here; every name must come out once all the same.
    std::vector<std::string> names;
    // Every 97th number gives 676 names across the whole range and every 4099th 16 more; 0 appears
    // in both loops, so a duplicate must survive too.
    for (unsigned v = 0; v < 65536; v += 97) names.push_back(std::to_string(v));
    for (unsigned v = 0; v < 65536; v += 4099) names.push_back(std::to_string(v));
    auto sorted = names;
    mailfix::sort_message_names(sorted);
    // Both lists are sorted as plain strings and compared, which checks that no name was lost,
    // added or repeated, whatever order came out.
    auto a = names, b = sorted;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST(MailfixWords, CopyWordAndParseCallsign) {
    const std::string field = "ABC   ";
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(field.data()), 6);
    // Trailing blanks are dropped at width 6; width 2 takes only the first two bytes.
    EXPECT_EQ(mailfix::copy_word(bytes, 6), "ABC");
    EXPECT_EQ(mailfix::copy_word(bytes, 2), "AB");
    struct Case {
        std::string line;
        std::string entry;
    };
    // An SSID after '-' is dropped, leading blanks skipped, a long call cut to 6; an empty line,
    // no line or a leading tab give blanks, and a non-ASCII byte or NUL ends the call.
    const Case cases[] = {
        {"W1AW-5\n", "W1AW  "},   {"   N0CALL\n", "N0CALL"},
        {"ABCDEFGH\n", "ABCDEF"}, {"\n", "      "},
        {"", "      "},           {"\tW1AW\n", "      "},
        {"K1A\xC4X\n", "K1A   "}, {std::string("K1\0Z", 4), "K1    "},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 6> entry;
        // Pre-filled with '#' so any of the six bytes left unwritten shows in the comparison.
        entry.fill('#');
        mailfix::parse_callsign(c.line, entry);
        EXPECT_EQ(std::string(entry.begin(), entry.end()), c.entry) << c.line;
    }
}

TEST(Mailfix, RebuildsBypassingACorruptedFile) {
    TempDir dir;
    write_file(dir / "5", message_file(5, "First one"));
    std::string bad = message_file(6, "No marker");
    // Byte 255 is the last byte of the marker that ends the 256-byte header.
    bad[255] = 'x';
    write_file(dir / "6", bad);
    write_file(dir / "7", message_file(7, "Third", 'K'));
    Outcome r = run_in(dir, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              "Reading directory - There are 3 message files\n"
              "***Sorting***\n"
              "     5     6     7\n"
              "5 restored\n"
              "6  seems to be corrupted - bypassing this file\n"
              "7 restored\n"
              "The next message number will be 8\n" +
                  prompt_tail);
    EXPECT_FALSE(std::filesystem::exists(dir / "6"));
    EXPECT_EQ(read_file(dir / "6.BAD"), bad);
    // The bypassed 6 takes no record number, so 7 becomes record 2; status 'K' gives bits 0x04.
    expect_index(dir, {header_record(2, 8), record_of({1, 5, "First one"}),
                       record_of({2, 7, "Third", 0x04})});
}

TEST(Mailfix, EmptyDirectoryGivesAnEmptyIndex) {
    TempDir dir;
    write_file(dir / "README.TXT", "not a message");
    Outcome r = run_in(dir, "");
    EXPECT_EQ(r.status, 0);
    // With no message file there is no sorting or restoring line; the empty input accepts the
    // proposal 1.
    EXPECT_EQ(r.output,
              "Reading directory - No message files are found\n"
              "The next message number will be 1\n" +
                  prompt_tail);
    expect_index(dir, {header_record(0, 1)});
}

TEST(Mailfix, NamesThatAreNoMessageNamesAreCountedOut) {
    TempDir dir;
    write_file(dir / "notes", "x");
    std::filesystem::create_directory(dir / "42");
    Outcome r = run_in(dir, "\n");
    // The directory named 42 turns the reading line into "There are 0 message files" instead of
    // the wording of the empty case, and nothing is listed.
    EXPECT_EQ(r.output,
              "Reading directory - There are 0 message files\n"
              "The next message number will be 1\n" +
                  prompt_tail);
}

TEST(Mailfix, AnswersToThePrompt) {
    struct Case {
        std::string answer;
        std::uint16_t next;
    };
    // No newline is needed; no digits give 0 while an empty line, no input or a bare CR LF keep
    // 43; -1 and 70000 wrap to 65535 and 4464; a tab and plus sign are taken, text after the
    // digits ignored; a line opened by byte 0x1A counts as no answer (the literal is split so the
    // 9 is not read into the hex escape); a lone blank gives 0.
    const Case cases[] = {
        {"500\n", 500},
        {"500", 500},
        {"abc\n", 0},
        {"\n", 43},
        {"", 43},
        {"\r\n", 43},
        {"  -1\r\n", 65535},
        {"70000\n", 4464},
        {"\t+17 more\n", 17},
        {"\x1a"
         "9\n",
         43},
        {"9" + std::string(200000, 'x') + "\n", 9},
        {" \n", 0},
    };
    // A fresh directory holding only message 42 each time, so the proposal is always 43.
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "42", message_file(42, "T"));
        Outcome r = run_in(dir, c.answer);
        EXPECT_EQ(r.status, 0);
        const std::string index = read_file(dir / "MAIL.DAT");
        // The header and the one message record.
        ASSERT_EQ(index.size(), 512u);
        Record header{};
        std::copy_n(index.begin(), 256, header.begin());
        EXPECT_EQ(mail::get_u16(header, 6), c.next) << c.answer.substr(0, 20);
        EXPECT_EQ(mail::get_u16(header, 8), c.next) << c.answer.substr(0, 20);
    }
}

TEST(Mailfix, AnswerIsTakenWithoutReadingPastItsLine) {
    // On a terminal, asking for more than the typed line would wait for more typing.
    TempDir dir;
    // After the run the next unread character must be the 'n', so mailfix read through the LF and
    // no further.
    std::istringstream in("77\r\nnot for mailfix");
    std::ostringstream out;
    EXPECT_EQ(mailfix::run({}, in, out, dir.path()), 0);
    EXPECT_EQ(in.rdbuf()->sgetc(), 'n');
    // Word 6 holds 77, whose bytes are 'M' and NUL.
    EXPECT_EQ(read_file(dir / "MAIL.DAT").substr(6, 2), std::string("M\0", 2));
}

TEST(Mailfix, ListsTenNamesALineAndProposesFromTheLastName) {
    TempDir dir;
    // Six names below 65536 and four from 0: the wrap-around puts 65530 first and the ten fill
    // exactly one line.
    for (unsigned n = 65530; n <= 65535; ++n)
        write_file(dir / std::to_string(n), message_file(n, "T"));
    for (unsigned n = 0; n <= 3; ++n) write_file(dir / std::to_string(n), message_file(n, "T"));
    // The last name decides the proposal even when its file is bypassed.
    write_file(dir / "3", "short");
    Outcome r = run_in(dir, "\n");
    // A full line of ten is followed by an empty line.
    const std::string listing =
        "***Sorting***\n"
        " 65530 65531 65532 65533 65534 65535     0     1     2     3\n"
        "\n"
        "65530 restored\n";
    EXPECT_NE(r.output.find(listing), std::string::npos) << r.output;
    // The proposal 4 comes from the last name 3, though 3 is bypassed.
    EXPECT_NE(r.output.find("3  seems to be corrupted - bypassing this file\n"
                            "The next message number will be 4\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "3.BAD"));
}

TEST(Mailfix, DistributionLists) {
    TempDir dir;
    // Found without regard to case; read as DOS text; only as many lines as places.
    write_file(dir / "allus.dis", "  w1aw-5\r\nN0CALLXY\r\n\r\nK1ABC\r\nEXTRA\r\n");
    // Status "120" gives three places with status bytes 1, 2 and 0, so only three lines become
    // entries.
    write_file(dir / "1", message_file(1, "Three places", 'N', "ALLUS ", '1', "120"));
    // More places than lines: the entries after the last line stay 0 bytes.
    write_file(dir / "2", message_file(2, "Seven places", 'N', "ALLUS ", '1', "1111111"));
    // A list file that is missing, and a field_c that begins with a blank.
    write_file(dir / "3", message_file(3, "Missing", 'N', "NOLIST", '1', "12"));
    // field_c "  AB" prints as "    AB"; no list is looked up for it and no line about a missing
    // list appears.
    write_file(dir / "4", message_file(4, "No list", 'N', "  AB", '1', "3"));
    // A name that would leave the directory is a list that is not found.
    std::filesystem::create_directory(dir / "A");
    write_file(dir / "A" / "B.DIS", "W1AW\n");
    // "A/B" would name B.DIS inside the subdirectory A, which exists yet is reported as not found.
    write_file(dir / "5", message_file(5, "Outside", 'N', "A/B   ", '1', "1"));
    // A line longer than 255 characters is read in pieces.
    write_file(dir / "LONG.DIS", std::string(255, 'x') + "W1AW\r\n");
    // The two places get the first piece, upper-cased and cut to "XXXXXX", then W1AW from the rest
    // of the line.
    write_file(dir / "6", message_file(6, "Long line", 'N', "LONG  ", '1', "22"));
    Outcome r = run_in(dir, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("1 restored\n"
                            "2 restored\n"
                            "3 restored without NOLIST.DIS (file is not found)\n"
                            "4 restored\n"
                            "5 restored without A/B.DIS (file is not found)\n"
                            "6 restored\n"),
              std::string::npos)
        << r.output;
    // list_kind is 1 only where a list was read; a missing list leaves 0 and no entries but keeps
    // the places and status bytes.
    expect_index(dir,
                 {header_record(6, 7),
                  record_of({1,
                             1,
                             "Three places",
                             0,
                             "ALLUS ",
                             1,
                             std::string("\1\2\0", 3),
                             3,
                             {"W1AW  ", "N0CALL", "      "}}),
                  record_of({2,
                             2,
                             "Seven places",
                             0,
                             "ALLUS ",
                             1,
                             "\1\1\1\1\1\1\1",
                             7,
                             {"W1AW  ", "N0CALL", "      ", "K1ABC ", "EXTRA "}}),
                  record_of({3, 3, "Missing", 0, "NOLIST", 0, "\1\2", 2}),
                  record_of({4, 4, "No list", 0, "    AB", 0, "\3", 1}),
                  record_of({5, 5, "Outside", 0, "A/B   ", 0, "\1", 1}),
                  record_of({6, 6, "Long line", 0, "LONG  ", 1, "\2\2", 2, {"XXXXXX", "W1AW  "}})});
}

TEST(Mailfix, ShortAndGarbageFiles) {
    TempDir dir;
    write_file(dir / "1", "");
    // Cut to 255 bytes, the header lacks the last byte of its marker.
    write_file(dir / "2", message_file(2, "T").substr(0, 255));
    // Garbage that ends in the marker still parses, whatever it holds.
    std::string garbage;
    for (int i = 0; i < 253; ++i) garbage.push_back(static_cast<char>((i * 73 + 11) % 256));
    garbage[68] = '2';
    // With the marker appended, the 253 bytes need not follow the header format.
    write_file(dir / "3", garbage + std::string("\0\r\n", 3));
    // An existing bad file is never replaced: the corrupted file keeps its name.
    write_file(dir / "4", "corrupt");
    write_file(dir / "4.BAD", "older");
    Outcome r = run_in(dir, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("1  seems to be corrupted - bypassing this file\n"
                            "2  seems to be corrupted - bypassing this file\n"
                            "3 restored\n"
                            "4  seems to be corrupted - bypassing this file\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "1.BAD"));
    EXPECT_TRUE(std::filesystem::exists(dir / "2.BAD"));
    EXPECT_EQ(read_file(dir / "4"), "corrupt");
    EXPECT_EQ(read_file(dir / "4.BAD"), "older");
    // The header and one record: only 3 was restored.
    EXPECT_EQ(read_file(dir / "MAIL.DAT").size(), 512u);
}

TEST(Mailfix, OldIndexIsOverwrittenNotTruncatedAndFoundWithoutRegardToCase) {
    TempDir dir;
    // Four records of fill under a lowercase name, which must be found and reused.
    write_file(dir / "mail.dat", std::string(256 * 4, '\xEE'));
    write_file(dir / "9", message_file(9, "Only"));
    Outcome r = run_in(dir, "\n");
    EXPECT_EQ(r.status, 0);
    // No second index beside it (where names differ in case only, as on POSIX).
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"9", "mail.dat"}));
    const std::string index = read_file(dir / "mail.dat");
    const Record h = header_record(1, 10);
    const Record m = record_of({1, 9, "Only"});
    // The new header and one record overwrite the first 512 bytes; the last two old records stay,
    // as the file is not truncated.
    EXPECT_EQ(index, bytes_of({h, m}) + std::string(512, '\xEE'));
}

TEST(Mailfix, IndexThatCannotBeOpened) {
    TempDir dir;
    // A directory in place of the index cannot be opened as a file.
    std::filesystem::create_directory(dir / "MAIL.DAT");
    write_file(dir / "1", message_file(1, "T"));
    Outcome r = run_in(dir, "\n");
    EXPECT_EQ(r.status, 1);
    // Aborts before reading the directory, with status 1 and an empty line after the message; the
    // message file is untouched.
    EXPECT_EQ(r.output, "MAIL.DAT cannot be opened - process aborted!\n\n");
    EXPECT_EQ(read_file(dir / "1"), message_file(1, "T"));
}

/// Runs body as an ordinary user: root may write to any file (on POSIX).
template <typename Body>
void as_ordinary_user([[maybe_unused]] const TempDir& dir, Body body) {
#ifdef _WIN32
    body();
#else
    const uid_t nobody = 65534;
    // Root ignores file permissions, so the effective uid switches to nobody; the directory is
    // first opened to all so that user can still create and rename files in it.
    const bool root = geteuid() == 0;
    if (root) {
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        // ASSERT returns from this function on failure, so body is not run as root.
        ASSERT_EQ(seteuid(nobody), 0);
    }
    body();
    if (root) {
        // Switching back works because the real and saved uid stay 0.
        ASSERT_EQ(seteuid(0), 0);
    }
#endif
}

/// Makes a file read-only (on Windows its read-only attribute) or writable again.
void set_read_only(const std::filesystem::path& file, bool read_only) {
    using std::filesystem::perms;
    // The mode is replaced whole, so writable also gives write to group and others.
    std::filesystem::permissions(
        file, read_only ? perms::owner_read | perms::group_read | perms::others_read
                        : perms::owner_read | perms::owner_write | perms::group_read |
                              perms::group_write | perms::others_read | perms::others_write);
}

TEST(Mailfix, ReadOnlyFilesAreBypassedAndAReadOnlyIndexAborts) {
#ifndef _WIN32
    // A root that cannot switch to nobody and back would write the read-only files, so the test is
    // skipped.
    if (geteuid() == 0 && (seteuid(65534) != 0 || seteuid(0) != 0))
        GTEST_SKIP() << "root that cannot act as an ordinary user";
#endif
    TempDir dir;
    write_file(dir / "1", message_file(1, "Writable"));
    write_file(dir / "2", message_file(2, "Read-only"));
    set_read_only(dir / "1", false);
    set_read_only(dir / "2", true);
#ifdef _WIN32
    // wine run by root keeps the read-only attribute in the file's mode, which root
    // may write all the same.
    if (std::FILE* f = _wfopen((dir / "2").c_str(), L"r+b")) {
        std::fclose(f);
        GTEST_SKIP() << "read-only files can be written here (wine run by root)";
    }
#endif
    Outcome r{};
    // 2 is bypassed and unchanged; the proposal 3 comes from the last name 2.
    as_ordinary_user(dir, [&] { r = run_in(dir, "\n"); });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("1 restored\n2  cannot be opened - bypassing this file\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read_file(dir / "2"), message_file(2, "Read-only"));
    expect_index(dir, {header_record(1, 3), record_of({1, 1, "Writable"})});

    // With the index read-only, the second run aborts with status 1.
    set_read_only(dir / "MAIL.DAT", true);
    as_ordinary_user(dir, [&] { r = run_in(dir, "\n"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "MAIL.DAT cannot be opened - process aborted!\n\n");
}

TEST(MailfixProgram, RunsOnADirectoryWithItsAnswerOnStandardInput) {
    TempDir dir;
    write_file(dir / "12", message_file(12, "Hello", 'Y'));
    write_file(dir / "7", message_file(7, "World", 'F'));
    // The answer 100 replaces the printed proposal 13 in header words 6 and 8.
    auto r =
        test_support::run_program(test_support::program_path("mailfix"), {}, "100\r\n", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, test_support::host_text("Reading directory - There are 2 message files\n"
                                                "***Sorting***\n"
                                                "     7    12\n"
                                                "7 restored\n"
                                                "12 restored\n"
                                                "The next message number will be 13\n" +
                                                prompt_tail));
    // 7 is sorted before 12 by number; status 'F' gives bits 0x02 and 'Y' 0x01.
    expect_index(dir, {header_record(2, 100), record_of({1, 7, "World", 0x02}),
                       record_of({2, 12, "Hello", 0x01})});
}

TEST(MailfixProgram, TheSampleMailboxOnACopy) {
    TempDir dir;
    // A copy, as the run renames 1049 and writes MAIL.DAT.
    std::filesystem::copy(MAILBOX_EXAMPLE_DIR, dir.path());
    auto r = test_support::run_program(test_support::program_path("mailfix"), {}, "\n", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              test_support::host_text("Reading directory - There are 5 message files\n"
                                      "***Sorting***\n"
                                      "  1047  1048  1049  1050  1051\n"
                                      "1047 restored\n"
                                      "1048 restored\n"
                                      "1049  seems to be corrupted - bypassing this file\n"
                                      "1050 restored\n"
                                      "1051 restored\n"
                                      "The next message number will be 1052\n" +
                                      prompt_tail));
    EXPECT_TRUE(std::filesystem::exists(dir / "1049.BAD"));
    const std::string index = read_file(dir / "MAIL.DAT");
    // The header and four records: 1049 took none.
    ASSERT_EQ(index.size(), 5u * 256);
    Record header{}, list{};
    std::copy_n(index.begin(), 256, header.begin());
    // Record 3 is 1050, the third file restored.
    std::copy_n(index.begin() + 3 * 256, 256, list.begin());
    EXPECT_EQ(header, header_record(4, 1052));
    EXPECT_EQ(mail::get_u16(list, mr::msg_number), 1050);
    EXPECT_EQ(list[mr::list_kind], 1);
    EXPECT_EQ(list[mr::status_bits], 0x02);
    // Four 6-byte destinations, then a fifth entry of zeros.
    EXPECT_EQ(std::string(list.begin() + mr::destinations, list.begin() + mr::destinations + 30),
              std::string("N0ABC W1XYZ K2DEF VE3GHI") + std::string(6, '\0'));
    EXPECT_EQ(std::string(list.begin() + mr::dest_status, list.begin() + mr::dest_status + 5),
              std::string("\1\1\0\0\0", 5));
    EXPECT_EQ(list[mr::dest_count], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data() + mr::title)),
              "Field day plans");
}

TEST(MailfixProgram, HelpAndVersionTouchNothing) {
    TempDir dir;
    auto help = test_support::run_program(test_support::program_path("mailfix"), {"--help"}, "",
                                          dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: mailfix"), std::string::npos);
    auto version = test_support::run_program(test_support::program_path("mailfix"), {"--version"},
                                             "", dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output,
              test_support::host_text(std::string("mailfix ") + BBS_TOOLS_VERSION + "\n"));
    // --help and --version end before any index is written.
    EXPECT_FALSE(std::filesystem::exists(dir / "MAIL.DAT"));
    // Any other arguments are ignored, as the program takes none.
    auto other = test_support::run_program(test_support::program_path("mailfix"), {"--help", "x"},
                                           "", dir.path());
    EXPECT_EQ(other.status, 0);
    // With a further argument the run goes ahead and builds MAIL.DAT.
    EXPECT_TRUE(std::filesystem::exists(dir / "MAIL.DAT"));
}

// Failures of the host: each is told with the file and the reason, the exit status
// says so, and no message file changes because of it.

TEST(MailfixFailures, MoreMessagesThanRecordNumbers) {
    // A tiny valid message file under 32,771 names (linked where the host allows).
    TempDir dir;
    // Empty body: the file is just the 256-byte header.
    const std::string tiny = message_file(1, "Tiny", 'N', "", '0', "", "");
    constexpr unsigned count = 32771;
    std::filesystem::path source;
    for (unsigned n = 1; n <= count; ++n) {
        const std::filesystem::path file = dir / std::to_string(n);
        if (n == 5 || n == 32770) {
            write_file(file, "corrupted");
            continue;
        }
        std::error_code ec;
        // The error_code form reports a failed link without throwing; the file is then written in
        // full and becomes the source for the next links.
        if (!source.empty()) std::filesystem::create_hard_link(source, file, ec);
        if (source.empty() || ec) {
            write_file(file, tiny);
            source = file;
        }
    }
    Outcome r = run_in(dir, "\n");
    EXPECT_EQ(r.status, 1);
    // Record 32,767 is the file 32768 (5 took none); the valid files after it are left
    // out and keep their names, a corrupted one is set aside as always.
    const std::string tail =
        "32767 restored\n"
        "32768 restored\n"
        "32770  seems to be corrupted - bypassing this file\n"
        "mailfix: MAIL.DAT: 2 valid message files left out: at most 32767 records fit\n"
        "The next message number will be 32772\n" +
        prompt_tail;
    ASSERT_GE(r.output.size(), tail.size());
    // Only the tail is compared, as the listing before it runs to thousands of lines.
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
    // The files left out have no line of their own.
    EXPECT_EQ(r.output.find("\n32769 "), std::string::npos);
    EXPECT_EQ(r.output.find("\n32771 "), std::string::npos);
    EXPECT_EQ(read_file(dir / "32769"), tiny);
    EXPECT_EQ(read_file(dir / "32771"), tiny);
    EXPECT_TRUE(std::filesystem::exists(dir / "5.BAD"));
    EXPECT_TRUE(std::filesystem::exists(dir / "32770.BAD"));

    const std::string index = read_file(dir / "MAIL.DAT");
    // The header and the 32,767 records that fit.
    ASSERT_EQ(index.size(), 32768u * 256);
    Record header{}, last{};
    std::copy_n(index.begin(), 256, header.begin());
    std::copy_n(index.end() - 256, 256, last.begin());
    EXPECT_EQ(header, header_record(32767, 32772));
    // Record 32767 holds message 1, as every valid file holds the same tiny message.
    EXPECT_EQ(last, record_of({32767, 1, "Tiny"}));
}

#ifdef __linux__
TEST(MailfixFailures, IndexOnAFullDisk) {
    // /dev/full takes no byte: the first write of MAIL.DAT fails.
    struct Case {
        bool with_message;
        std::string output;
    };
    // Without messages the write fails only after the prompt, with a message right after "1 "
    // while its record is written; status 255 in both.
    const Case cases[] = {
        {false,
         "Reading directory - No message files are found\n"
         "The next message number will be 1\n" +
             prompt_tail + "mailfix: MAIL.DAT: No space left on device\n"},
        {true,
         "Reading directory - There are 1 message files\n"
         "***Sorting***\n"
         "     1\n"
         "1 mailfix: MAIL.DAT: No space left on device\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // A symlink, so the open succeeds and only writes fail.
        std::filesystem::create_symlink("/dev/full", dir / "MAIL.DAT");
        if (c.with_message) write_file(dir / "1", message_file(1, "T"));
        Outcome r = run_in(dir, "\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.output, c.output);
        if (c.with_message) {
            EXPECT_EQ(read_file(dir / "1"), message_file(1, "T"));
        }
    }
}

TEST(MailfixFailures, UnreadableMessageAndListFilesAreToldAndKeepTheirNames) {
    // Reading this process's memory at address 0 fails with an I/O error.
    TempDir dir;
    std::filesystem::create_symlink("/proc/self/mem", dir / "5");
    std::filesystem::create_symlink("/proc/self/mem", dir / "BAD.DIS");
    write_file(dir / "6", message_file(6, "Bad list", 'N', "BAD   ", '1', "11"));
    write_file(dir / "7", message_file(7, "Fine"));
    Outcome r = run_in(dir, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              "Reading directory - There are 3 message files\n"
              "***Sorting***\n"
              "     5     6     7\n"
              "5 mailfix: 5: Input/output error\n"
              "6 mailfix: BAD.DIS: Input/output error\n"
              "7 restored\n"
              "The next message number will be 8\n" +
                  prompt_tail);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "5"));
    // The unreadable 5 is not set aside as corrupted.
    EXPECT_FALSE(std::filesystem::exists(dir / "5.BAD"));
    // The message of the unreadable list is kept, without its list.
    expect_index(dir, {header_record(2, 8), record_of({1, 6, "Bad list", 0, "BAD   ", 0, "\1\1", 2}),
                       record_of({2, 7, "Fine"})});
}
#endif

#ifndef _WIN32
/// The names in a directory, sorted, with the bytes of each regular file.
std::map<std::string, std::string> contents_of(const std::filesystem::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        // Symlinks and non-regular entries are marked, not read, so /dev/full or /proc/self/mem
        // are never opened here.
        files[name] = entry.is_symlink() || !entry.is_regular_file() ? "(not a file)"
                                                                     : read_file(entry.path());
    }
    return files;
}

struct ChildRun {
    std::string output;
    std::string errors;
    // Stays -1 if the pipe cannot be made.
    int status = -1;
};

struct ChildSetup {
    std::optional<rlim_t> file_size_limit{};
    std::optional<rlim_t> open_files_limit{};
    const char* output_file = nullptr;  ///< standard output (else kept in output)
    bool output_to_closed_pipe = false;  ///< standard output a pipe with no reader
};

/// Runs the built mailfix in dir with "\n" as the answer, set up as asked, SIGPIPE
/// ignored as a shell script with `trap '' PIPE` would leave it.
ChildRun run_child(const TempDir& dir, const ChildSetup& setup) {
    // Input and output files live in their own directory, so they never appear among the names
    // mailfix reads.
    TempDir io;
    write_file(io / "in", "\n");
    int closed_pipe[2] = {-1, -1};
    if (setup.output_to_closed_pipe) {
        if (pipe(closed_pipe) != 0) return {};
        // The read end closes before fork: the pipe has no reader, and writes to it fail with
        // EPIPE.
        close(closed_pipe[0]);
    }
    const std::string program = test_support::program_path("mailfix");
    pid_t pid = fork();
    if (pid == 0) {
        int in = open((io / "in").c_str(), O_RDONLY);
        int out = setup.output_to_closed_pipe ? closed_pipe[1]
                  : open(setup.output_file ? setup.output_file : (io / "out").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Only the three standard descriptors go to the program.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        // An ignored SIGPIPE stays ignored across execl, so a broken pipe becomes a write error
        // instead of a kill.
        signal(SIGPIPE, SIG_IGN);
        if (setup.file_size_limit) {
            rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (setup.open_files_limit) {
            rlimit limit{*setup.open_files_limit, *setup.open_files_limit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's copy of the write end is closed; the child holds its own.
    if (setup.output_to_closed_pipe) close(closed_pipe[1]);
    ChildRun run;
    int wstatus = 0;
    // Retried only on EINTR; another failure leaves wstatus 0, read as exit status 0.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // io/out exists only when output went neither to output_file nor to the pipe.
    if (std::filesystem::exists(io / "out")) run.output = read_file(io / "out");
    run.errors = read_file(io / "err");
    return run;
}

TEST(MailfixFailures, RecordPastAFileSizeLimitStopsTheRunAtOnce) {
    TempDir dir;
    for (unsigned n = 1; n <= 5; ++n) write_file(dir / std::to_string(n), message_file(n, "T"));
    write_file(dir / "MAIL.DAT", std::string(256, '\xEE'));
    const auto before = contents_of(dir.path());
    // Room for the header record and records 1 and 2.
    ChildRun r = run_child(dir, {.file_size_limit = 3 * 256});
    // The reason goes to standard output, not error, and the status is 255.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output,
              "Reading directory - There are 5 message files\n"
              "***Sorting***\n"
              "     1     2     3     4     5\n"
              "1 restored\n"
              "2 restored\n"
              "3 mailfix: MAIL.DAT: File too large\n");
    // The old header record stays; no message file changed.
    auto after = contents_of(dir.path());
    // The header is not written before the records, so a stopped run leaves the old fill there.
    EXPECT_EQ(after["MAIL.DAT"].substr(0, 256), std::string(256, '\xEE'));
    after.erase("MAIL.DAT");
    auto messages = before;
    messages.erase("MAIL.DAT");
    EXPECT_EQ(after, messages);
}

TEST(MailfixFailures, MessageFileThatTheSystemCannotOpenIsNoDesignedBypass) {
#ifdef BBS_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime needs descriptors past the limit";
#endif
    // Standard input, output and error and MAIL.DAT leave no descriptor for a message.
    TempDir dir;
    write_file(dir / "1", message_file(1, "T"));
    // Descriptors 0-2 and MAIL.DAT use up the limit of 4.
    ChildRun r = run_child(dir, {.open_files_limit = 4});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output,
              "Reading directory - There are 1 message files\n"
              "***Sorting***\n"
              "     1\n"
              "1 mailfix: 1: Too many open files\n"
              "The next message number will be 2\n" +
                  prompt_tail);
    EXPECT_EQ(read_file(dir / "1"), message_file(1, "T"));
}

TEST(MailfixFailures, StandardOutputThatFails) {
    struct Case {
        const char* name;
        ChildSetup setup;
        bool full_index;
        int status;
        std::string errors;
    };
    // /dev/full as output gives status 1; with the index on /dev/full too, the status is 255.
    const Case cases[] = {
        {"full", {.output_file = "/dev/full"}, false, 1,
         "mailfix: write error: No space left on device\n"},
        {"full, index not stored", {.output_file = "/dev/full"}, true, 255,
         "mailfix: write error: No space left on device\n"},
        // With SIGPIPE ignored, a reader that went away is a write error like another.
        {"closed pipe", {.output_to_closed_pipe = true}, false, 1,
         "mailfix: write error: Broken pipe\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "1", message_file(1, "T"));
        if (c.full_index) std::filesystem::create_symlink("/dev/full", dir / "MAIL.DAT");
        ChildRun r = run_child(dir, c.setup);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.errors, c.errors) << c.name;
        // The index is still rebuilt in full where it can be.
        if (!c.full_index) {
            expect_index(dir, {header_record(1, 2), record_of({1, 1, "T"})});
        }
    }
}
#endif

#ifndef _WIN32
/// Runs mailfix in dir as an ordinary user (root acts as nobody) with the directory's
/// permissions set to allowed (given for the owner) for everyone alike.
Outcome run_in_directory_allowing(const TempDir& dir, std::filesystem::perms allowed) {
    using std::filesystem::perms;
    // The owner bits are copied to group and others: owner_read | owner_exec (0500) becomes 0555.
    const unsigned bits = unsigned(allowed) >> 6;
    std::filesystem::permissions(dir.path(), perms((bits << 6) | (bits << 3) | bits));
    Outcome r{"", -1};
    const bool root = geteuid() == 0;
    // If root cannot switch to nobody nothing runs, and the outcome keeps status -1.
    if (!root || seteuid(65534) == 0) {
        r = run_in(dir, "\n");
        if (root) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }
    // Owner access is given back so the later steps can read and write the directory.
    std::filesystem::permissions(dir.path(), perms::owner_all);
    return r;
}

TEST(MailfixFailures, RefusedRenameListAndDirectory) {
    if (geteuid() == 0 && (seteuid(65534) != 0 || seteuid(0) != 0))
        GTEST_SKIP() << "root that cannot act as an ordinary user";
    using std::filesystem::perms;
    TempDir dir;
    write_file(dir / "MAIL.DAT", "");
    write_file(dir / "6", "corrupted");
    write_file(dir / "7", message_file(7, "Listed", 'N', "LOCKED", '1', "1"));
    // Open to everyone, so the run as nobody can open them while the directory mode decides
    // renames.
    for (const char* name : {"MAIL.DAT", "6", "7"}) std::filesystem::permissions(dir / name, perms::all);
    write_file(dir / "LOCKED.DIS", "W1AW\n");
    std::filesystem::permissions(dir / "LOCKED.DIS", perms::none);

    // A directory that cannot be changed: 6 cannot be set aside.
    Outcome r = run_in_directory_allowing(dir, perms::owner_read | perms::owner_exec);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("6  seems to be corrupted - bypassing this file\n"
                            "mailfix: 6.BAD: Permission denied\n"
                            "7 mailfix: LOCKED.DIS: Permission denied\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read_file(dir / "6"), "corrupted");
    // The index is still rebuilt, with 7 kept without its list.
    expect_index(dir, {header_record(1, 8), record_of({1, 7, "Listed", 0, "LOCKED", 0, "\1", 1})});

    // A directory that cannot be listed: the index stays as it was.
    const std::string index = read_file(dir / "MAIL.DAT");
    // 0333: names can be made but the directory cannot be listed.
    r = run_in_directory_allowing(dir, perms::owner_write | perms::owner_exec);
    EXPECT_EQ(r.status, 1);
    // The error follows "Reading directory - " on the same line, and nothing more is printed, not
    // even the prompt.
    EXPECT_EQ(r.output,
              "Reading directory - mailfix: " + dir.path().string() + ": Permission denied\n");
    EXPECT_EQ(read_file(dir / "MAIL.DAT"), index);
}
#endif

}  // namespace
