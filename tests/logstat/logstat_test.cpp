// logstat: the time routines, cutting lines into records, the accounting of every
// record type, the report, and runs of the built program on small logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "logstat/accounting.h"
#include "logstat/figures.h"
#include "logstat/log_lines.h"
#include "logstat/logstat.h"
#include "platform/dos_text.h"
#include "tests/logstat/reference/reference.h"
#include "tests/logstat/short_reads.h"
#include "tests/support/test_support.h"

namespace {

using logstat::LogState;
using logstat::Stamp;

// Copies at most stamp.size() bytes of text into a zeroed Stamp, so a short text leaves zero bytes
// at its end and a long one is cut; every case here passes exactly ten characters.
Stamp stamp_of(const std::string& text) {
    Stamp stamp{};
    std::memcpy(stamp.data(), text.data(), std::min(text.size(), stamp.size()));
    return stamp;
}

// Keeps every byte of the fixed-size field, zeros included, so a comparison with a ten-character
// string also catches a byte that the code under test changed or left unset.
std::string text_of(const Stamp& stamp) { return std::string(stamp.data(), stamp.size()); }

/// Lines joined with CR LF, as the BBS wrote them.
std::string dos_text(const std::vector<std::string>& lines) {
    std::string text;
    // Every line, the last included, gets its CR LF, so the text never ends mid-line; an empty
    // list gives an empty text.
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

/// Runs the records through the main loop in-process; returns the state after them.
std::unique_ptr<LogState> feed(const std::vector<std::string>& lines, std::string* listing = nullptr) {
    // A fresh state per call, so cases never share totals; listing_mode is set just when the
    // caller asks for the listing text, and otherwise the stream's contents are dropped.
    auto state = std::make_unique<LogState>();
    state->listing_mode = listing != nullptr;
    std::ostringstream out;
    // The whole CR LF text goes in at once; std::string::npos stands where the Reference tests
    // pass a piece or block size.
    short_reads::read_log(*state, dos_text(lines), std::string::npos, out);
    if (listing) *listing = out.str();
    return state;
}

// ---------------------------------------------------------------------------------
// Time routines

TEST(TimeRoutines, TwoDigitValueRewritesBlanksInPlace) {
    struct Case {
        std::string field, after;
        int value;
    };
    // A blank becomes '0' in the field and counts as zero; any other byte counts as its code minus
    // '0', so "A0" is (65-48)*10 = 170, "0A" is 17 and "\xff" "0" is (255-48)*10 = 2070, and
    // values outside 0 to 99 come back as they are.
    const std::vector<Case> cases = {
        {"09", "09", 9},   {" 9", "09", 9},    {"  ", "00", 0},   {"9 ", "90", 90},
        {"23", "23", 23},  {"A0", "A0", 170},  {"0A", "0A", 17},  {"\xff" "0", "\xff" "0", 2070},
    };
    for (const auto& c : cases) {
        // A copy per case, since two_digit_value writes the '0' for a blank into the bytes it is
        // given, which c.after then checks.
        std::string field = c.field;
        EXPECT_EQ(logstat::two_digit_value(field.data()), c.value) << c.field;
        EXPECT_EQ(field, c.after) << c.field;
    }
}

TEST(TimeRoutines, ClockMinutes) {
    struct Case {
        std::string hhmm, after;
        int value;
    };
    // Hours times 60 plus minutes, each pair read as two_digit_value reads it: "9999" is 99*60+99
    // = 6039, "0!00" is (0*10-15)*60 = -900, and "\xa0" "000" is 1120*60 = 67200, which wraps in
    // 16 bits to 67200-65536 = 1664; the last case wraps 138897 to 7825.
    const std::vector<Case> cases = {
        {"0000", "0000", 0},     {"2359", "2359", 1439}, {" 9 5", "0905", 545},
        {"1000", "1000", 600},   {"9999", "9999", 6039}, {"235 ", "2350", 1430},
        // Bytes next to a blank's are no blanks: each counts as itself.
        {"0!00", "0!00", -900},  {"\xa0" "000", "\xa0" "000", 1664},
        // 16-bit arithmetic, as the DOS program's: 2277 * 60 + 2277 wraps.
        {"\xff\xff\xff\xff", "\xff\xff\xff\xff", 7825},
    };
    for (const auto& c : cases) {
        std::string hhmm = c.hhmm;
        // The field is a copy; the blanks turned to '0' show up in it, as c.after expects.
        EXPECT_EQ(logstat::clock_minutes(hhmm.data()), c.value) << c.hhmm;
        EXPECT_EQ(hhmm, c.after) << c.hhmm;
    }
}

TEST(TimeRoutines, MinutesBetween) {
    struct Case {
        const char* name;
        std::string from, to;
        int minutes;
    };
    // The cases pin the rule: a later clock gives the plain difference whatever the days, an
    // earlier clock on another day adds a day (0900 to 0800 two days on is 1440-60 = 1380), an
    // earlier clock on the same day gives 0, and month and year play no part.
    const std::vector<Case> cases = {
        {"across midnight", "9103102350", "9103110010", 20},
        {"clock back within a day", "9103101000", "9103100930", 0},
        {"two days on, later", "9103030800", "9103050900", 60},
        {"two days on, earlier", "9103030900", "9103050800", 1380},
        {"same stamp", "9103101000", "9103101000", 0},
        {"month and year ignored", "8912312350", "9001010010", 20},
        {"blanks in both clocks", "910310 9 5", "91031010 0", 55},
        // A blank in a day reads as "0": " 5" and "05" are the same day.
        {"blank in one day", "9103 51000", "9103050930", 0},
        {"same blank day", "9103 51000", "9103 50930", 0},
        {"blank day, then the next", "9103 52350", "9103 60010", 20},
        {"blank and zero in the tens of the day", "9103 12350", "9103010010", 0},
    };
    for (const auto& c : cases) {
        const Stamp from = stamp_of(c.from);
        const Stamp to = stamp_of(c.to);
        EXPECT_EQ(logstat::minutes_between(logstat::clock_of(from.data()), logstat::clock_of(to.data())), c.minutes)
            << c.name;
        // Read, not written: the rewrite belongs to the record's own stamp.
        EXPECT_EQ(text_of(from), c.from) << c.name;
        EXPECT_EQ(text_of(to), c.to) << c.name;
    }
}

// ---------------------------------------------------------------------------------
// Cutting a line into a record

TEST(SplitLine, FieldsAndShortLines) {
    struct Case {
        const char* name;
        std::string line;
        char type;
        std::string stamp;
        char subtype, qualifier;
        std::string text;
    };
    // Fields sit at fixed columns: type at 0, ten stamp bytes from 1, subtype at 11, qualifier at
    // 12, text from 14. Positions the line does not reach read as blanks; a NUL cuts the line for
    // every field after it, the text also stops at a CR, and a CR inside the stamp stays a stamp
    // byte.
    const std::vector<Case> cases = {
        {"connect", "C9103100900A  W6ABC\n", 'C', "9103100900", 'A', ' ', "W6ABC"},
        {"no line end", "C9103100900A  W6ABC", 'C', "9103100900", 'A', ' ', "W6ABC"},
        {"mail", "M9103100900ST 1001 ALL@USBBS\n", 'M', "9103100900", 'S', 'T', "1001 ALL@USBBS"},
        {"empty text", "C9103100900I  \n", 'C', "9103100900", 'I', ' ', ""},
        {"13 characters", "X9103100900Q\n", 'X', "9103100900", 'Q', ' ', ""},
        {"short stamp", "X91031\n", 'X', "91031     ", ' ', ' ', ""},
        {"empty line", "\n", ' ', "          ", ' ', ' ', ""},
        {"nul in the stamp", std::string("C91\0" "3100900A  W6ABC\n", 20), 'C', "91        ", ' ',
         ' ', ""},
        {"nul in the text", std::string("C9103100900A  W6\0ABC\n", 21), 'C', "9103100900", 'A',
         ' ', "W6"},
        {"lone cr in the text", "C9103100900A  W6\rABC\n", 'C', "9103100900", 'A', ' ', "W6"},
        {"cr in the stamp is a character", "C9103\r00900A  W6\n", 'C', "9103\r00900", 'A', ' ',
         "W6"},
    };
    for (const auto& c : cases) {
        // The line as take_line hands it over: without its line end.
        std::string line = c.line;
        // take_line hands lines over without their LF, so "connect" and "no line end" give
        // split_line the same bytes.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        char short_line[logstat::short_line_size];
        // r.stamp and r.text are compared as raw bytes with explicit lengths, so blanks and NULs
        // in them count as they are.
        const logstat::Record r = logstat::split_line(line.data(), line.size(), true, short_line);
        EXPECT_EQ(r.type, c.type) << c.name;
        EXPECT_EQ(std::string(r.stamp, 10), c.stamp) << c.name;
        EXPECT_EQ(r.subtype, c.subtype) << c.name;
        EXPECT_EQ(r.qualifier, c.qualifier) << c.name;
        EXPECT_EQ(std::string(r.text, r.text_length), c.text) << c.name;
    }
}

// ---------------------------------------------------------------------------------
// Reading lines: the same lines as the DOS text reader's fgets

std::vector<std::string> lines_by_dos_reader(const std::string& bytes) {
    // The platform's DOS text reader is the behaviour that take_line must match line for line.
    std::stringbuf source(bytes);
    platform::DosTextReader reader(source);
    std::vector<std::string> lines;
    // read_line gives the count of bytes it put in buffer, and zero ends the loop; the 256-byte
    // buffer bounds each piece, so a longer line comes back in more than one entry, which the
    // fixed cases of 255 characters and more rely on.
    char buffer[256];
    while (std::size_t n = reader.read_line(buffer, sizeof buffer)) lines.emplace_back(buffer, n);
    return lines;
}

/// The lines that take_line gives for all the bytes at once, each as fgets reads it.
std::vector<std::string> lines_by_take_line(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (;;) {
        logstat::Line line;
        // All the bytes are handed over at once with false, and the loop expects never to be asked
        // for more; it relies on take_line moving pos past each line.
        const logstat::LineTaken taken = logstat::take_line(bytes.data(), pos, bytes.size(), false, line);
        EXPECT_NE(taken, logstat::LineTaken::needs_more);
        if (taken != logstat::LineTaken::line) return lines;
        // line.start and line.length mark the characters inside bytes; the LF is added back when
        // the line had one, making each entry the string the DOS reader gives.
        const std::string characters = bytes.substr(line.start, line.length);
        lines.push_back(characters + (line.ends_in_lf ? "\n" : ""));
        // kept_nul_or_cr must be set exactly when a NUL or CR is among the line's characters; the
        // message names the line by its count.
        const bool odd = characters.find('\0') != std::string::npos || characters.find('\r') != std::string::npos;
        EXPECT_EQ(line.kept_nul_or_cr, odd) << "line " << lines.size();
        // After a Ctrl-Z no more lines are taken, matching the DOS reader, which gives none after
        // it either.
        if (line.ctrl_z_met) return lines;
    }
}

TEST(LineFinding, PlainLineEnds) {
    // The LFs after a CR up to the first other byte from NUL to Ctrl-Z, or to the first
    // step with no line end.
    std::mt19937 random(11);
    // The bytes that matter to the search: record letters, a digit and blank, extra CRs and LFs to
    // make pairs, NUL, tab, Ctrl-Z, ESC and a byte above 127; the explicit length 13 keeps the NUL
    // in the string.
    const std::string alphabet = std::string("MX9 \r\n\r\n\0\t\x1a\x1b\xff", 13);
    for (int round = 0; round < 300; ++round) {
        // 1024 bytes of steps plus 65 more, so the last step, starting at 1024, can read its 64
        // bytes and one after them; at least the last two bytes stay 'x', since lines stop two
        // bytes short of the end.
        std::string block(1024 + 65, 'x');
        // Usual lines, now and then an odd byte, a bare LF, a run of short lines or a long one.
        for (std::size_t at = 0; at + 2 < block.size();) {
            // Most lines have 14 to 53 characters; one in eight gets 0 to 13, and one in sixteen
            // gets 70 to 169, longer than a 64-byte step.
            std::size_t length = 14 + random() % 40;
            if (random() % 8 == 0) length = random() % 14;
            if (random() % 16 == 0) length = 70 + random() % 100;  // a step with no line end
            for (std::size_t i = 0; i < length && at + 2 < block.size(); ++i, ++at) {
                // About one byte in 50 is drawn from alphabet; every other one is 'A'.
                block[at] = random() % 50 == 0 ? alphabet[random() % alphabet.size()] : 'A';
            }
            if (at + 2 < block.size()) {
                // Nine line ends in ten are CR LF, the rest a bare LF.
                if (random() % 10 != 0) block[at++] = '\r';
                block[at++] = '\n';
            }
        }
        // Half the rounds start at 0, the rest 0 to 199 bytes in, so steps also begin off a
        // 64-byte boundary.
        const std::size_t from = round < 150 ? 0 : random() % 200;
        const std::size_t last_step = block.size() - 65;
        // Every third round allows just two steps, so the limit on steps is met as well as the end
        // of the block.
        const std::size_t steps = round % 3 == 0 ? 2 : 100;
        std::vector<std::uint32_t> expected;
        std::size_t step = from;
        // The model walks 64-byte steps from from, recording each LF right after a CR (an LF at
        // from itself does not count); it stops after a step holding a byte of 26 or below that is
        // not the CR of a CR LF pair, or a step with no line end, keeping the LFs found before the
        // odd byte.
        for (std::size_t s = 0; step <= last_step && s < steps; step += 64, ++s) {
            bool odd = false;
            bool line_end = false;
            for (std::size_t i = step; i < step + 64; ++i) {
                const auto c = static_cast<unsigned char>(block[i]);
                if (c == '\n' && i > from && block[i - 1] == '\r') {
                    expected.push_back(static_cast<std::uint32_t>(i));
                    line_end = true;
                } else if (c <= 26 && !(c == '\r' && block[i + 1] == '\n')) {
                    odd = true;
                    break;
                }
            }
            if (odd || !line_end) break;
        }
        for (auto way : {logstat::LineEndWay::any_processor, logstat::LineEndWay::avx2}) {
            // A way the processor cannot run is skipped, so avx2 is checked just where it is
            // present.
            if (!logstat::can_find_line_ends(way)) continue;
            SCOPED_TRACE(way == logstat::LineEndWay::avx2 ? "avx2" : "any processor");
            // most_plain_line_ends(steps) sizes the output for that many steps;
            // find_plain_line_ends returns how many positions it wrote, and the vector is cut to
            // that.
            std::vector<std::uint32_t> found(logstat::most_plain_line_ends(steps));
            found.resize(logstat::find_plain_line_ends(way, block.data(), from, last_step, steps,
                                                       found.data()));
            // The search may stop early only after a step with more than four line ends,
            // where a line is shorter than any usual one and the caller stops anyway.
            ASSERT_LE(found.size(), expected.size()) << "round " << round;
            EXPECT_TRUE(std::equal(found.begin(), found.end(), expected.begin()))
                << "round " << round;
            if (found.size() < expected.size()) {
                ASSERT_FALSE(found.empty()) << "round " << round;
                // last is the start of the step holding the last position found, counted in
                // 64-byte steps from from: from 10 and a hit at 150 give 10 + (140/64)*64 = 138.
                const std::size_t last = from + (found.back() - from) / 64 * 64;
                EXPECT_GT(std::count_if(
                              expected.begin(), expected.end(),
                              [last](std::uint32_t lf) { return lf >= last && lf < last + 64; }),
                          4)
                    << "round " << round;
            }
        }
    }
}

/// Random text made mostly of the bytes that matter, in lines of 0 to 600 characters.
std::string random_text(std::mt19937& random, std::size_t size, bool ctrl_z) {
    // Mostly letters a to z, with about one byte in 17 from alphabet, one in 500 a run of 200 to
    // 599 'L's and, when ctrl_z is set, one in 500 a Ctrl-Z.
    const std::string alphabet = std::string("MC9 0\r\n\r\n\0\xff", 11);
    std::string bytes;
    // Stops at the first addition that reaches size, so a long run can carry the text past it.
    while (bytes.size() < size) {
        std::uint32_t pick = random() % 1000;
        if (pick < 2 && ctrl_z) {
            bytes += '\x1a';
        } else if (pick < 60) {
            bytes += alphabet[random() % alphabet.size()];
        } else if (pick < 62) {
            bytes += std::string(200 + random() % 400, 'L');
        } else {
            bytes += static_cast<char>('a' + random() % 26);
        }
    }
    return bytes;
}

TEST(LineFinding, FirstControlByteEitherWay) {
    // Lengths around the steps of 16 and 32 bytes, the byte anywhere or nowhere, and
    // bytes above 127 that are no control byte.
    std::mt19937 random(7);
    // The control bytes planted: NUL, LF, CR, Ctrl-Z and 0x01; the explicit length keeps the NUL.
    const std::string odd = std::string("\0\n\r\x1a\x01", 5);
    for (int round = 0; round < 2000; ++round) {
        const std::size_t n = random() % 300;
        std::string bytes(n + 1, 'A');
        // The fill is printable (32 to 121) or, one byte in four, 0xFF, which is negative as a
        // signed char and must not be taken for a control byte.
        for (char& c : bytes) c = random() % 4 == 0 ? '\xff' : static_cast<char>(' ' + random() % 90);
        // The answer is n, meaning none found, unless n is above zero and the draw plants one
        // control byte at a random place below n, which then is the answer.
        std::size_t expected = n;
        if (n != 0 && random() % 4 != 0) {
            expected = random() % n;
            bytes[expected] = odd[random() % odd.size()];
        }
        bytes[n] = '\0';  // past the end: never found
        for (auto way : {logstat::LineEndWay::any_processor, logstat::LineEndWay::avx2}) {
            if (!logstat::can_find_line_ends(way)) continue;
            ASSERT_EQ(logstat::find_control(way, bytes.data(), n), expected)
                << "round " << round << (way == logstat::LineEndWay::avx2 ? ", avx2" : "");
        }
    }
}

TEST(LineFinding, TakesLinesAsTheDosReaderDoes) {
    const std::string l255(255, 'm');
    // Empty data, CR LF and bare LF ends, lone CRs, CR CR LF, Ctrl-Z mid-line and first, NUL
    // bytes, lines of exactly 255 characters and more, and other control bytes such as tab, 0x01,
    // 0x19 and ESC.
    const std::vector<std::string> fixed = {
        "",
        "ab\r\ncd\r\n",
        "ab\ncd",
        "a\rb\r\n\r",
        "a\r\r\nb",
        "ab\r\ncd\x1a" "ef\r\n",
        "\x1a" "ab",
        std::string("a\0b\r\n\0\n", 7),
        l255 + "\r\nx",
        l255 + "bc\n",
        l255 + l255 + l255 + "\r\n",
        std::string(254, 'q') + "\r\n" + std::string(300, 'r'),
        "a\tb\r\n\x01\x19\r\nc\x1b\n" + std::string(300, 'x') + "\r\n",
    };
    for (const auto& bytes : fixed) {
        EXPECT_EQ(lines_by_take_line(bytes), lines_by_dos_reader(bytes)) << bytes.size();
    }
    std::mt19937 random(7);
    // Twenty random texts of up to 3000 bytes, every fourth one with Ctrl-Z bytes.
    for (int round = 0; round < 20; ++round) {
        const std::string bytes = random_text(random, random() % 3000, round % 4 == 0);
        ASSERT_EQ(lines_by_take_line(bytes), lines_by_dos_reader(bytes)) << "round " << round;
    }
}

// ---------------------------------------------------------------------------------
// Accounting

struct Totals {
    // Minute totals, in the order each expected row below lists them.
    logstat::Minutes offline, down, idle, user, sysop, connected_forward, idle_forward, gateway;
    // Counts, following the minutes in each expected row.
    logstat::Count sysop_uses, links, crashes, entered, nts, uploads, downloads, gateway_uses;
    // The defaulted comparison lets EXPECT_EQ compare whole rows; operator<< below prints a row
    // when they differ.
    bool operator==(const Totals&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Totals& t) {
    return out << "offline " << t.offline << " down " << t.down << " idle " << t.idle << " user "
               << t.user << " sysop " << t.sysop << " fwd " << t.connected_forward << "/"
               << t.idle_forward << " gateway " << t.gateway << " | sysop_uses " << t.sysop_uses
               << " links " << t.links << " crashes " << t.crashes << " entered " << t.entered
               << " nts " << t.nts << " up " << t.uploads << " down " << t.downloads
               << " gateway_uses " << t.gateway_uses;
}

// Picks the LogState fields in the order of Totals; messages_entered and nts_messages fill entered
// and nts.
Totals totals_of(const LogState& s) {
    return {s.offline_minutes, s.down_minutes,     s.idle_minutes,
            s.user_minutes,    s.sysop_minutes,    s.connected_forward_minutes,
            s.idle_forward_minutes, s.gateway_minutes, s.sysop_uses,
            s.links,           s.crashes,          s.messages_entered,
            s.nts_messages,    s.uploads,          s.downloads,
            s.gateway_uses};
}

// Feeds each small log in-process, compares all sixteen totals, then checks that each line became
// one log item.
TEST(Accounting, MinuteTotalsAndCounts) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Totals expected;
    };
    // An exit with Q at 1000, then a start at 1030, is 30 minutes offline, while an exit with B or
    // Z followed by a start is a crash, down from the last record before the start (1010 to 1030
    // gives 20). A connect after an exit at 0800 adds idle time from that exit, and again for a
    // second connect with no exit between (60 + 90 = 150). A link restarts the user minutes (0902
    // to 0910 gives 8). A system start counts in sysop_uses.
    const std::vector<Case> cases = {
        {"a log that begins with a system start", {"C9103100800I  "},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"exit from the program, then a start", {"X9103101000Q  ", "C9103101030I  "},
         {30, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"a crash: down from the last record before the start",
         {"X9103101000B  W6ABC", "M9103101010FS ", "C9103101030I  "},
         {0, 20, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}},
        {"a crash is counted once",
         {"X9103101000B  W6ABC", "C9103101030I  ", "C9103101040I  "},
         // The start after the crash measures offline time from the record before the crash.
         {40, 30, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0}},
        {"a user's connection",
         {"X9103100840B  K6QRS", "C9103100900A  W6ABC", "X9103100925B  W6ABC"},
         {0, 0, 20, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a link measures the exit from itself",
         {"C9103100900A  W6ABC", "C9103100902L  KB6BBS-1", "X9103100910B  W6ABC"},
         {0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"the sysop at the console",
         {"X9103100800A  ", "C9103100830S  N6BBS", "X9103100845A  N6BBS"},
         {0, 0, 30, 0, 15, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"forwarding with no connection open", {"M9103100200FS ", "M9103100215FE "},
         {0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"forwarding inside a connection",
         {"C9103100155B  W6BBS", "M9103100200FS ", "M9103100215FE "},
         {0, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the gateway",
         {"G9103101400S  KA6NOD", "G9103101405C  W6XRN", "G9103101420E  "},
         {0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a gateway end measures from the gateway record before it",
         {"G9103101400S  KA6NOD", "G9103101410M  KA6NOD", "G9103101412Z  ", "G9103101420E  "},
         {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"messages entered and NTS messages",
         {"M9103100900CT 1 NTSCA", "M9103100901MP 2 W6ABC", "M9103100902SB 3 ALL", "M9103100903ST 4 NTS",
          "M9103100904ET 5", "M9103100905KT 6", "M9103100906LT 7", "M9103100907RT 8",
          "M9103100908XT 9"},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 2, 0, 0, 0}},
        {"file records",
         {"F9103100900D  A.TXT", "F9103100901U  B.TXT", "F9103100902U  C.TXT", "F9103100903W  \\",
          "F9103100904X  D.TXT"},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0}},
        {"a second connect without an exit adds idle time again",
         {"X9103100800B  ", "C9103100900A  W6ABC", "C9103100930B  K6QRS", "X9103101000B  "},
         {0, 0, 150, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"idle time across midnight", {"X9103102350B  ", "C9103110010A  W6ABC"},
         {0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"an exit of unknown reason is an exit",
         {"C9103100900A  W6ABC", "X9103100905Z  W6ABC", "C9103100910I  "},
         {0, 5, 0, 5, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}},
    };
    // Each case gets a fresh state from feed, so no totals carry over.
    for (const auto& c : cases) {
        auto state = feed(c.lines);
        EXPECT_EQ(totals_of(*state), c.expected) << c.name;
        EXPECT_EQ(state->log_items, static_cast<logstat::Count>(c.lines.size())) << c.name;
    }
}

// Adds every cell, so a test can check that no count landed in a cell it did not name.
logstat::Count table_total(const logstat::HourTable& table) {
    logstat::Count total = 0;
    for (const auto& row : table)
        for (auto cell : row) total += cell;
    return total;
}

// Of these records, port connects A and B and forwards FP and FB are counted; a cell is [day -
// 1][hour] of the stamp, the month plays no part, and day 0, day 32 or hour 24 count nowhere.
TEST(Accounting, HourTablesTakeUserConnectsAndForwards) {
    auto state = feed({
        "C9103100800I  ", "C9103100810S  N6BBS", "C9103100815L  W6BBS",  // none of these
        "C9103050900A  W6ABC", "C9104050930B  K6QRS",                    // day 5, hour 9 twice
        "C9103312300A  W6ABC",                                            // day 31, hour 23
        "C910310 905A  W6ABC",                                            // hour " 9" is 9
        "C9103000900A  W6ABC", "C9103320900A  W6ABC", "C9103102400A  W6ABC",  // nowhere
        "M9103101103FP 1 @ W6BBS", "M9103101159FB 2 @ W6BBS",            // day 10, hour 11
        "M9103101200FS ", "M9103101201FR W6BBS", "M9103101202FE ",       // not forwards
    });
    // Day 5 of two different months falls in the same cell, row 4, hour 9.
    EXPECT_EQ(state->connect_table[4][9], 2);
    EXPECT_EQ(state->connect_table[30][23], 1);
    // The hour " 9" on day 10 reads as 9, in row 9.
    EXPECT_EQ(state->connect_table[9][9], 1);
    // Four of the seven A and B connects: the ones with day 0, day 32 or hour 24 are dropped.
    EXPECT_EQ(table_total(state->connect_table), 4);
    EXPECT_EQ(state->forward_table[9][11], 2);
    EXPECT_EQ(table_total(state->forward_table), 2);
}

TEST(Accounting, DestinationsNewestFirst) {
    auto state = feed({"M9103100900FP 1 @ W6BBS", "M9103100901FP 2 @ W6BBS", "M9103100902FB 3 > KB6BBS",
                       "M9103100903FT 4 @ w6bbs"});
    // Three keys from four forwards: the character before the call, '@' or '>', does not enter the
    // key, and the lower-case w6bbs is a key apart from W6BBS.
    ASSERT_EQ(state->destination_list.size(), 3u);
    // The report walks the list from its end: the most recently first-seen first.
    auto name = [](const logstat::DestinationNode& node) {
        return std::string(node.name.data(), node.name.size());
    };
    EXPECT_EQ(name(state->destination_list[2]), "w6bbs    ");
    EXPECT_EQ(state->destination_list[2].count, 1);
    EXPECT_EQ(name(state->destination_list[1]), "KB6BBS   ");
    EXPECT_EQ(state->destination_list[1].count, 1);
    // New keys are appended, so index 0 holds the first one seen, and a repeat only raises its
    // count.
    EXPECT_EQ(name(state->destination_list[0]), "W6BBS    ");
    EXPECT_EQ(state->destination_list[0].count, 2);
}

// 1000 distinct keys, met three times each in turn, must end as 1000 nodes of count 3, so no two
// keys merge however many there are.
TEST(Accounting, ManyDestinationsStayApart) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) lines.push_back("M9103100900FP 1 @ N" + std::to_string(i % 1000));
    auto state = feed(lines);
    ASSERT_EQ(state->destination_list.size(), 1000u);
    for (const auto& node : state->destination_list) EXPECT_EQ(node.count, 3);
}

TEST(Accounting, DestinationKey) {
    struct Case {
        const char* text;
        const char* key;
    };
    // The key starts two characters after the first blank and runs to the next blank or nine
    // characters, padded with blanks: "1234 @ W6BBS.CA.USA" gives "W6BBS.CA.", " @ K6HUB" starts
    // at 3, and a text with no blank, or nothing past the two skipped characters, gives nine
    // blanks.
    const std::vector<Case> cases = {
        {"1234 @ W6BBS", "W6BBS    "},
        {"1234 @ W6BBS.CA.USA", "W6BBS.CA."},
        {"1234 @ W6BBS more", "W6BBS    "},
        {"1 xyN6ZZZ", "N6ZZZ    "},
        {"1234", "         "},
        {"1234 ", "         "},
        {"1234 @", "         "},
        {"1234 @ ", "         "},
        {"", "         "},
        {" @ K6HUB", "K6HUB    "},
    };
    for (const auto& c : cases) {
        auto key = logstat::destination_key(c.text);
        EXPECT_EQ(std::string(key.data(), key.size()), c.key) << c.text;
    }
}

// A text is keyed 16 bytes at a time where it is short and the bytes after it can be
// read, else a character at a time: both give what its words say, on texts of every
// length up to past 32 characters, with bytes after the text that look like words.
TEST(Accounting, DestinationKeyOfEveryLength) {
    // plain_key restates the rule directly: past the first blank (or the end), two more, at most
    // nine characters, cut at a blank and padded to nine.
    auto plain_key = [](const std::string& text) {
        std::size_t p = text.find(' ');
        p = p == std::string::npos ? text.size() : p + 1;
        p = std::min(p + 2, text.size());
        std::string key = text.substr(p, 9);
        key = key.substr(0, key.find(' '));
        return key + std::string(9 - key.size(), ' ');
    };
    std::mt19937 random(20261213);
    // Blanks twice over to make them common, '@', letters, digits, '.', '-', and two bytes at the
    // edges of 7 bits.
    const std::string letters = "  @AB19.-\x80\x7f";
    for (int i = 0; i < 20000; ++i) {
        // Lengths 0 to 39, on both sides of the 16- and 32-byte steps.
        std::string text(random() % 40, 'x');
        for (char& c : text) c = letters[random() % letters.size()];
        // The text with room after it, filled with what is not a blank.
        std::string with_room = text + std::string(logstat::text_room, 'Z');
        // destination_key_with_room gets the text's own length, with text_room bytes of 'Z' after
        // it; the key must end where the text does, so no 'Z' may appear in it.
        const auto room_key = logstat::destination_key_with_room({with_room.data(), text.size()});
        const auto key = logstat::destination_key(text);
        ASSERT_EQ(std::string(room_key.data(), room_key.size()), plain_key(text)) << '"' << text << '"';
        ASSERT_EQ(std::string(key.data(), key.size()), plain_key(text)) << '"' << text << '"';
    }
}

// At most six bytes of the login text reach station_call: "N6BBS" leaves the sixth byte zero, and
// an empty text leaves all six zero.
TEST(Accounting, StationCallFromTheConsoleLogin) {
    EXPECT_EQ(std::string(feed({"C9103100800S  N6BBS"})->station_call.data(), 6),
              std::string("N6BBS\0", 6));
    EXPECT_EQ(std::string(feed({"C9103100800S  KA6ABC-1"})->station_call.data(), 6), "KA6ABC");
    EXPECT_EQ(std::string(feed({"C9103100800S  "})->station_call.data(), 6), std::string(6, '\0'));
}

// Which stamps keep a "0" written over a blank: the current record's when it is
// handed to the time routines itself, a copy's when the copy is.
TEST(Accounting, BlankRewrittenOnlyInTheStampHandedOver) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string record_stamp, previous_stamp;
    };
    // record_stamp is the current record's stamp and previous_stamp equals it after the last
    // record; a '0' over a blank appears where the record's own stamp went to the time routines or
    // a table cell, and not where only a copy such as exit_stamp or connect_stamp was measured.
    const std::vector<Case> cases = {
        {"port connect: its table cell reads the record's stamp",
         {"X9103100800B  ", "C910310 905A  W6ABC"}, "9103100905", "9103100905"},
        {"exit: only the copy in exit_stamp is measured",
         {"C9103100800A  W6ABC", "X910310 905B  W6ABC"}, "910310 905", "910310 905"},
        {"end of forwarding measures the record's stamp",
         {"M9103100800FS ", "M910310 905FE "}, "9103100905", "9103100905"},
        {"gateway end measures the record's stamp",
         {"G9103100800S  ", "G910310 905E  "}, "9103100905", "9103100905"},
        {"console login measures connect_stamp, a copy",
         {"X9103100800A  ", "C910310 905S  N6BBS"}, "910310 905", "910310 905"},
        {"a forward's table cell reads the record's stamp, day and hour",
         {"M9103 5 905FP 1 @ W6BBS"}, "9103050905", "9103050905"},
    };
    for (const auto& c : cases) {
        auto state = feed(c.lines);
        EXPECT_EQ(text_of(state->record_stamp), c.record_stamp) << c.name;
        EXPECT_EQ(text_of(state->previous_stamp), c.previous_stamp) << c.name;
    }
    // The first record seeds first_stamp before it is handled: that copy keeps its blank.
    auto first = feed({"C910310 905A  W6ABC"});
    EXPECT_EQ(text_of(first->first_stamp), "910310 905");
    EXPECT_EQ(text_of(first->record_stamp), "9103100905");
}

// Pins the listing's layout: a blank line before a port connect, a console login, a system start
// and the forwarding start right after the exit, none before a link or the start right after an
// end; an exit prints its minutes from the last connect or link (0901 to 0902), an end of
// forwarding its minutes from the start (0903 to 0905).
TEST(Accounting, ListingBlankLines) {
    std::string listing;
    feed({"C9103100900A  W6ABC", "C9103100901L  W6BBS", "X9103100902B  W6ABC", "M9103100903FS ",
          "M9103100904FP 1 @ W6BBS", "M9103100905FE ", "M9103100906FS ", "C9103100907S  N6BBS",
          "X9103100908A  ", "C9103100909I  ", "M9103100910FS "},
         &listing);
    EXPECT_EQ(listing,
              "\n     03/10/91 0900 Connected on port A to W6ABC\n"
              "     03/10/91 0901 Linked to W6BBS\n"
              "     03/10/91 0902 Exit (Said Bye)\n        (Connected for 1 minutes.)\n"
              "\n     03/10/91 0903 Begin forwarding\n"
              "     03/10/91 0904 Forward 1 @ W6BBS\n"
              "     03/10/91 0905 End forwarding\n        (Forward for 2 minutes)\n"
              "     03/10/91 0906 Begin forwarding\n"
              "\n     03/10/91 0907 From local console (N6BBS)\n"
              "     03/10/91 0908 Exit (On Line)\n        (Connected for 1 minutes.)\n"
              "\n     03/10/91 0909 System startup\n"
              "     03/10/91 0910 Begin forwarding\n");
}

// ---------------------------------------------------------------------------------
// The report

TEST(Report, Percent) {
    // A zero denominator gives 0 whatever the numerator; other results are the ratio times 100, so
    // values above 100 or below 0 pass through.
    EXPECT_EQ(logstat::percent(0, 0), 0.0);
    EXPECT_EQ(logstat::percent(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(logstat::percent(1, 4), 25.0);
    EXPECT_DOUBLE_EQ(logstat::percent(6, 4), 150.0);
    EXPECT_DOUBLE_EQ(logstat::percent(-1, 4), -25.0);
}

TEST(Report, HourTableRowsAndSums) {
    // 33 lines: a heading, 31 day rows and a sum row; a day row is the day in two columns, 24 hour
    // cells three wide with '.' for zero, and the row sum five wide, 2 + 72 + 5 = 79 characters.
    logstat::HourTable table{};
    table[0][0] = 1;
    table[0][23] = 999;
    table[30][5] = 40000;  // wider than its field: printed whole
    std::ostringstream out;
    const logstat::TableFigures figures = logstat::table_figures(table);
    EXPECT_EQ(figures.total, 41000);
    logstat::print_hour_table(figures, out);
    std::istringstream lines(out.str());
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 33u);
    std::string dots;
    for (int i = 0; i < 22; ++i) dots += "  .";
    // Day 1: 1 at hour 0, 999 at hour 23, and the row sum 1000 right-aligned in five.
    EXPECT_EQ(rows[1], " 1  1" + dots + "999 1000");
    EXPECT_EQ(rows[2].size(), 79u);
    // Day 31: five dotted hours, then 40000 taking five characters in a three-wide cell.
    EXPECT_EQ(rows[31].substr(0, 2 + 5 * 3 + 5), "31  .  .  .  .  .40000");
    // The sum row ends with the table total, 1 + 999 + 40000 = 41000.
    EXPECT_EQ(rows[32].substr(rows[32].size() - 5), "41000");
}

// Idle is 10 minutes (exit 0800 to connect 0810) and forwarding outside a connection runs 50 (0820
// to 0910); -40 matches 10 - 50. Two forwards against one message entered give 200%.
TEST(Report, NegativeIdleAndForwardedAboveEntered) {
    // Forwarding outside a connection longer than the idle time: the idle line goes negative.
    auto state = feed({"X9103100800B  ", "C9103100810A  W6ABC", "X9103100820B  W6ABC",
                       "M9103100820FS ", "M9103100900FP 1 @ W6BBS", "M9103100901FP 2 @ W6BBS",
                       "M9103100902SP 3 W6ABC", "M9103100910FE "});
    std::ostringstream out;
    // report_figures works out the numbers from the state and file name; print_report writes them.
    logstat::print_report(logstat::report_figures(*state, "a.log"), out);
    std::string report = out.str();
    EXPECT_NE(report.find("     -40 minutes system idle.           (-200.0% of available time.)\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("       2 Messages forwarded (200.0% of messages entered)\n"),
              std::string::npos);
    // Both forwards go to W6BBS, so it has 100% of those forwarded.
    EXPECT_NE(report.find("       2 To W6BBS     (100.0% of messages forwarded.)\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------
// The built program

using test_support::host_text;

// Runs the built logstat in a temporary directory of its own with empty standard input, with
// fixtures read from LOGSTAT_FIXTURES.
class Program : public ::testing::Test {
protected:
    // Arguments go as given; the result holds the exit status, standard output and standard error.
    test_support::RunResult run(const std::vector<std::string>& args) {
        return test_support::run_program(test_support::program_path("logstat"), args, "",
                                         dir_.path());
    }
    // Copies a fixture log into the temporary directory, so the program can name it relatively.
    void copy_fixture(const std::string& name) {
        test_support::write_file(dir_ / name,
                                 test_support::read_file(std::string(LOGSTAT_FIXTURES) + "/" + name));
    }
    /// An expected output, with the host's line ends.
    static std::string fixture(const std::string& name) {
        return host_text(test_support::read_file(std::string(LOGSTAT_FIXTURES) + "/" + name));
    }
    // The working directory of each run.
    test_support::TempDir dir_;
};

// The whole report of a day's log must match day.report byte for byte, with nothing on standard
// error.
TEST_F(Program, ReportOfADay) {
    copy_fixture("day.log");
    auto result = run({"day.log"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, fixture("day.report"));
    EXPECT_EQ(result.errors, "");
}

TEST_F(Program, ListingOfADay) {
    copy_fixture("day.log");
    // Each of these first arguments selects the listing, and the argument after the log file is
    // ignored.
    for (const char* flag : {"-l", "-", "-anything"}) {
        auto result = run({flag, "day.log", "ignored"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, fixture("day.listing")) << flag;
    }
}

TEST_F(Program, EmptyLog) {
    test_support::write_file(dir_ / "empty.log", "");
    // An empty log still gives a complete report, the one kept in empty.report.
    auto result = run({"empty.log"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, fixture("empty.report"));
    // Data that ends at once reads the same.
    test_support::write_file(dir_ / "empty.log", "\x1a" "C9103100800I  \r\n");
    EXPECT_EQ(run({"empty.log"}).output, fixture("empty.report"));
}

TEST_F(Program, FileNotFound) {
    std::filesystem::create_directory(dir_ / "logs");
    // No argument, a missing file, a flag with no file, a directory and an empty name all print
    // the same message to standard output and exit with 0.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"missing.log"}, {"-"}, {"-l"}, {"-l", "missing.log"}, {"logs"}, {"-l", "logs"}, {""},
    };
    for (const auto& args : cases) {
        auto result = run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, host_text("File not found.\n")) << (args.empty() ? "no arguments" : args.back());
        EXPECT_EQ(result.errors, "");
    }
}

TEST_F(Program, HelpAndVersion) {
    auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind(host_text("Usage: logstat [-l] logfile\n"), 0), 0u) << help.output;
    auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // BBS_TOOLS_VERSION is a string literal joined to the text at compile time.
    EXPECT_EQ(version.output, host_text("logstat " BBS_TOOLS_VERSION "\n"));
    // With more arguments, --help is the listing switch as ever.
    EXPECT_EQ(run({"--help", "missing.log"}).output, host_text("File not found.\n"));
}

/// The output up to and including the heading's file line.
std::string through_heading(const std::string& output) {
    // Cuts after the newline ending the "Data from file" line; output without that line comes back
    // whole.
    auto at = output.find("     Data from file ");
    return at == std::string::npos ? output : output.substr(0, output.find('\n', at) + 1);
}

// A blank in the hour of a stamp: the listing prints the stamp as read, " 905", and the heading
// shows whether a '0' was written over it later.
TEST_F(Program, BlankHourShowsAsWrittenThenAsRewritten) {
    test_support::write_file(dir_ / "nine.log",
                             dos_text({"X9103100800B  ", "C910310 905A  W6ABC"}));
    auto result = run({"-l", "nine.log"});
    // The port connect's table cell rewrites its record's stamp, so the heading's end reads 0905.
    EXPECT_EQ(through_heading(result.output),
              host_text("     03/10/91 0800 Exit (Said Bye)\n        (Connected for 0 minutes.)\n"
                        "\n     03/10/91  905 Connected on port A to W6ABC\n"
                        "\f\n     Log for             From 03/10/91 0800  To 03/10/91 0905\n"
                        "     Data from file nine.log\n"));
    // Counted in hour 9 of the 10th.
    EXPECT_NE(result.output.find(host_text("\n10  .  .  .  .  .  .  .  .  .  1  .  .")),
              std::string::npos);
    // An exit measures a copy: its own stamp keeps the blank to the heading.
    test_support::write_file(dir_ / "nine.log",
                             dos_text({"C9103100800A  W6ABC", "X910310 905B  W6ABC"}));
    EXPECT_EQ(through_heading(run({"nine.log"}).output),
              host_text("\n     Log for             From 03/10/91 0800  To 03/10/91  905\n"
                        "     Data from file nine.log\n"));
}

TEST_F(Program, LongLinesAreSeveralRecords) {
    // 255 characters make one record; the rest of the line is the next.
    std::string line = "M9103100900LP " + std::string(241, 'x') + "C9103101000A  W6ABC";
    // 14 characters of record head and 241 'x' make the first 255, so the connect starts the
    // second record and the exit at 1010 closes 10 user minutes.
    test_support::write_file(dir_ / "long.log", line + "\r\nX9103101010B  W6ABC\r\n");
    auto result = run({"long.log"});
    EXPECT_NE(result.output.find(host_text("\n       3 log items.\n")), std::string::npos);
    EXPECT_NE(result.output.find("      10 minutes by users."), std::string::npos);
    // The long M record counts as an item but not as a connect.
    EXPECT_NE(result.output.find(host_text("       1 connects, 0 were links.\n")),
              std::string::npos);
}

// Random bytes, degenerate files and log-like lines with broken fields must each exit 0 and print
// a report through its last lines, in both modes.
TEST_F(Program, BadInputNeverBreaksIt) {
    std::mt19937 random(1991);
    std::string garbage;
    for (int i = 0; i < 300000; ++i) garbage += static_cast<char>(random() % 256);
    std::string no_ctrl_z = garbage;
    for (char& c : no_ctrl_z)
        if (c == '\x1a') c = 'Z';
    std::string log_like;
    for (int i = 0; i < 20000; ++i) {
        // A record letter and a number of up to ten digits, then cut, or padded by repeating one
        // letter of the subtype set, to 10 to 29 characters.
        std::string line = "CXMFGZ"[random() % 6] + std::to_string(random() % 10000000000ull);
        line.resize(10 + random() % 20, "ILSAQBTFEDUWCMRKPE "[random() % 19]);
        // One line in five ends in a lone CR, so that line runs on into the next.
        log_like += line + (random() % 5 == 0 ? "\r" : "\r\n");
    }
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"random bytes", garbage},
        {"random bytes without Ctrl-Z", no_ctrl_z},
        {"NUL bytes", std::string(100000, '\0')},
        {"CR only", std::string(100000, '\r')},
        {"LF only", std::string(100000, '\n')},
        {"one line of a megabyte without a line end", std::string(1 << 20, 'C')},
        {"log-like lines with odd fields", log_like},
    };
    for (const auto& [name, bytes] : cases) {
        test_support::write_file(dir_ / "bad.log", bytes);
        for (const char* flag : {"", "-l"}) {
            std::vector<std::string> args = {"bad.log"};
            if (*flag) args.insert(args.begin(), flag);
            auto result = run(args);
            EXPECT_EQ(result.status, 0) << name << " " << flag;
            EXPECT_NE(result.output.find(host_text("     Data from file bad.log\n")), std::string::npos)
                << name << " " << flag;
            EXPECT_NE(result.output.find(" Messages forwarded ("), std::string::npos)
                << name << " " << flag;
        }
    }
    // In-process, the count of records matches the lines an fgets would give.
    auto state = feed({});
    std::ostringstream out;
    short_reads::read_log(*state, no_ctrl_z, std::string::npos, out);
    EXPECT_EQ(state->log_items, static_cast<logstat::Count>(lines_by_dos_reader(no_ctrl_z).size()));
}

// The sample week: the heading gives the station call N6BBS and the span, and one crash is found.
TEST_F(Program, SampleWeekReadsRight) {
    std::string week = test_support::read_file(std::string(LOGSTAT_FIXTURES) +
                                               "/../../../examples/week.log");
    test_support::write_file(dir_ / "week.log", week);
    auto result = run({"week.log"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find(
                  host_text("     Log for  N6BBS      From 03/10/91 0000  To 03/17/91 0003\n")),
              std::string::npos);
    EXPECT_NE(result.output.find(host_text("       1 probable system crashes.\n")),
              std::string::npos);
}

}  // namespace

namespace {

/// A log of many usual lines and, where odd is set, every kind of line that is not:
/// blanks in the stamps, short lines, bare LF and lone CR, NUL bytes and tabs, lines
/// of 254 to 300 characters, and system starts after a crash, before and after odd lines.
std::string mixed_log(std::mt19937& random, bool odd, int lines) {
    // Templates of usual records, with ## where the ten-character stamp goes; some forwards have
    // no key, an empty one or a long one.
    const std::vector<std::string> usual = {
        "C##I  ", "C##A  W6ABC", "C##B  KB6DEF", "C##L  W6BBS-1", "C##S  N6BBS", "X##A  W6ABC",
        "X##B  ", "X##Q  ", "X##T  K6MNO", "X##Z  W6ABC", "M##CB 1001 ARES@CA", "M##ST 1002 W6ABC",
        "M##MP 1003 K6MNO", "M##L  ALL", "M##R  990", "M##FS ", "M##FE ", "M##FR W6BBS",
        "M##FP 989 @ N6ZZZ", "M##FB 990 @ W6BBS", "M##FT 991 @ K6HUB", "M##FP 99", "M##FP  @ X Y",
        "M##FP 1 @ ABCDEFGHIJKL", "M##FP 12345678901234567890 @ FAR", "M##FP 1 @", "F##D  TNC2.ZIP",
        "F##U  KEPLER.TXT", "F##W  \\FILES", "G##S  W6XRN", "G##C  N6TCP", "G##E  ", "G##M  N6TCP",
        "Z##Q  other", "M##KT 997",
    };
    std::string log;
    int minute = 0;
    for (int i = 0; i < lines; ++i) {
        // The clock moves on 0 to 39 minutes a line and wraps after 31 days, so it goes back only
        // at the wrap.
        minute = (minute + static_cast<int>(random() % 40)) % (31 * 1440);
        char stamp[16];
        // Year 91, month 03, then day 1 to 31, hour and minute, all zero-padded.
        std::snprintf(stamp, sizeof stamp, "9103%02d%02d%02d", minute / 1440 + 1, minute / 60 % 24,
                      minute % 60);
        std::string line = usual[random() % usual.size()];
        line.replace(line.find("##"), 2, std::string(stamp, 10) + "");
        line.insert(0, 0, ' ');
        std::string end = "\r\n";
        // With odd set, seven kinds of damage hit one line in 40 each: a blank at columns 5 to 10
        // (day, hour and minute digits), a cut to 0 to 13 characters, a bare LF or lone CR end, a
        // NUL anywhere, a trailing tab, or 240 to 299 extra characters.
        if (odd) {
            switch (random() % 40) {
                case 0: line[5 + random() % 6] = ' '; break;
                case 1: line.resize(random() % 14); break;
                case 2: end = "\n"; break;
                case 3: end = "\r"; break;
                case 4: line[random() % line.size()] = '\0'; break;
                case 5: line += '\t'; break;
                case 6: line += std::string(240 + random() % 60, 'x'); break;
                default: break;
            }
        }
        log += line + end;
    }
    return log;
}

}  // namespace

TEST(QuickRead, ReportSameAsWithTheListing) {
    // The report alone takes runs of usual lines the quick way; the listing reads one
    // line at a time. The two reports must agree to the byte.
    test_support::TempDir dir;
    std::mt19937 random(1993);
    // Rounds where round % 3 is 0 use clean logs, the others odd lines; logs grow from 4000 lines
    // by 1500 a round.
    for (int round = 0; round < 14; ++round) {
        // The last two go round the blocks read ahead many times.
        const std::string log = mixed_log(random, round % 3 != 0, round < 12 ? 4000 + round * 1500 : 60000);
        test_support::write_file(dir / "mixed.log", log);
        const std::string name = (dir / "mixed.log").string();
        std::ostringstream plain;
        std::ostringstream listing;
        // run_logstat is the program's main path in-process, writing to the stream given.
        ASSERT_EQ(logstat::run_logstat({name}, plain), logstat::exit_ok);
        ASSERT_EQ(logstat::run_logstat({"-l", name}, listing), logstat::exit_ok);
        const std::string report = plain.str();
        const std::string listed = listing.str();
        // The listing is the records' lines, then a form feed, then a report that must equal the
        // plain run's.
        ASSERT_GT(listed.size(), report.size());
        EXPECT_EQ(listed.substr(listed.size() - report.size()), report) << "round " << round;
        EXPECT_EQ(listed[listed.size() - report.size() - 1], '\f') << "round " << round;
        // Everything counted: the log items are the lines an fgets would give.
        const std::string items =
            std::to_string(lines_by_dos_reader(log).size()) + " log items.";
        EXPECT_NE(report.find(items), std::string::npos) << "round " << round;
    }
}

#ifdef __linux__
// Either mode must exit 1 and print "logstat: <name>: <message for EIO>" to standard output,
// leaving standard error empty.
TEST_F(Program, ALogThatFailsWhileReadIsTold) {
    // The process's own memory reads with an I/O error at offset 0, after the open.
    for (const char* flag : {"", "-l"}) {
        std::vector<std::string> args = {"/proc/self/mem"};
        if (*flag) args.insert(args.begin(), flag);
        auto result = run(args);
        EXPECT_EQ(result.status, 1) << flag;
        EXPECT_EQ(result.output, "logstat: /proc/self/mem: " + std::string(std::strerror(EIO)) + "\n")
            << flag;
        EXPECT_EQ(result.errors, "") << flag;
    }
}

TEST_F(Program, AWriteErrorIsTold) {
    copy_fixture("day.log");
    for (const char* flag : {"", "-l"}) {
        // Through the shell, standard output goes to /dev/full, where writes fail with ENOSPC; $0
        // is the program path, and $1 is unquoted so the empty flag drops out of the arguments.
        auto result = test_support::run_program(
            "/bin/sh", {"-c", "exec \"$0\" $1 day.log >/dev/full", test_support::program_path("logstat"), flag},
            "", dir_.path());
        // A write failure goes to standard error, unlike the read failure above, with status 1.
        EXPECT_EQ(result.status, 1) << flag;
        EXPECT_EQ(result.errors, "logstat: write error: " + std::string(std::strerror(ENOSPC)) + "\n")
            << flag;
    }
}
#endif

namespace {

/// A log of every kind of line: every record type and subtype, qualifiers, blanks in
/// any stamp position, clocks that go back, lines of 0 to 600 characters, NUL bytes,
/// lone CRs, bare LFs, and now and then a Ctrl-Z in the middle.
std::string odd_log(std::mt19937& random, int lines) {
    // Letters repeat to weight the draws: types favour C and M, and a blank can stand in any of
    // the three.
    const std::string types = "CCCXXMMMMFFGGZ ";
    const std::string subtypes = "ILSABQDETFMCKRUWPXZ ";
    const std::string qualifiers = "SERTPB ";
    const std::vector<std::string> texts = {"",      "W6ABC", "1 @ W6BBS", "12 @ K6HUB.CA.USA", "N6BBS-12",
                                            "x",     "1 xyN6ZZZ", "1234 @ ABCDEFGHIJKLMN more", "@"};
    std::string log;
    // The clock starts anywhere in a 31-day month of minutes.
    int minute = static_cast<int>(random() % (31 * 1440));
    for (int i = 0; i < lines; ++i) {
        // 0 to 89 minutes on, and one line in 20 also 200 back; adding 31 days before the modulo
        // keeps the value non-negative.
        minute = (minute + static_cast<int>(random() % 90) - (random() % 20 == 0 ? 200 : 0) + 31 * 1440) % (31 * 1440);
        char stamp[16];
        // Month 1 to 12, then day, hour and minute from the running clock.
        std::snprintf(stamp, sizeof stamp, "91%02d%02d%02d%02d", static_cast<int>(1 + random() % 12),
                      minute / 1440 + 1, minute / 60 % 24, minute % 60);
        std::string line = std::string(1, types[random() % types.size()]) + std::string(stamp, 10) +
                           subtypes[random() % subtypes.size()] + qualifiers[random() % qualifiers.size()] + " " +
                           texts[random() % texts.size()];
        // One line in three has each stamp column blanked with chance 1/4.
        if (random() % 3 == 0) {
            for (std::size_t at = 1; at <= 10; ++at)
                if (random() % 4 == 0) line[at] = ' ';
        }
        // Six kinds of damage, one line in 25 each: a cut to 0 to 13 characters, 240 to 599 extra
        // letters, a NUL, CR or tab at a random place, or a random byte in the stamp.
        switch (random() % 25) {
            case 0: line.resize(random() % 14); break;
            case 1: line += std::string(240 + random() % 360, static_cast<char>('a' + random() % 26)); break;
            case 2: line.insert(random() % (line.size() + 1), 1, '\0'); break;
            case 3: line.insert(random() % (line.size() + 1), 1, '\r'); break;
            case 4: line.insert(random() % (line.size() + 1), 1, '\t'); break;
            case 5: line[1 + random() % 10] = static_cast<char>(random() % 256); break;
            default: break;
        }
        // Bare LF and lone CR one line in twelve each, CR LF otherwise.
        const unsigned end = random() % 12;
        log += line + (end == 0 ? "\n" : end == 1 ? "\r" : "\r\n");
    }
    // One log in eight gets a Ctrl-Z at a random place.
    if (random() % 8 == 0 && !log.empty()) log.insert(random() % log.size(), 1, '\x1a');
    if (random() % 4 == 0 && log.size() >= 2) log.resize(log.size() - 2);  // no line end at the last
    return log;
}

}  // namespace

TEST(Reference, ProgramPrintsWhatThePlainOnePrints) {
    // The built-for-speed reading and accounting against the plain one, in both modes,
    // on logs of every kind of line, read whole and in pieces.
    test_support::TempDir dir;
    std::mt19937 random(2026);
    // Sizes from 0 lines up to 5000 for the first 100 rounds; the last 20 take 6000 to 11999
    // lines.
    const int sizes[] = {0, 1, 2, 3, 10, 40, 200, 1000, 5000};
    for (int round = 0; round < 120; ++round) {
        const int lines = round < 100 ? sizes[round % 9] : 6000 + static_cast<int>(random() % 6000);
        const std::string log = odd_log(random, lines);
        test_support::write_file(dir / "odd.log", log);
        const std::string name = (dir / "odd.log").string();
        for (bool listing : {false, true}) {
            // reference::logstat_output is the plain implementation; every way of reading below
            // must print exactly what it prints.
            const std::string expected = reference::logstat_output(log, name, listing);
            std::ostringstream out;
            std::vector<std::string> args = {name};
            if (listing) args.insert(args.begin(), "-l");
            ASSERT_EQ(logstat::run_logstat(args, out), logstat::exit_ok);
            ASSERT_EQ(out.str(), expected) << "round " << round << (listing ? ", listing" : "");
            // Every third round feeds the log one byte at a time, the others in pieces of 1 to
            // 400.
            const std::size_t piece = round % 3 == 0 ? 1 : 1 + random() % 400;
            ASSERT_EQ(short_reads::logstat_output(log, name, listing, piece), expected)
                << "round " << round << ", pieces of " << piece << (listing ? ", listing" : "");
            // In blocks laid out as those read ahead, short and long, their plain lines
            // found ahead or not.
            const std::size_t block = round % 2 == 0 ? 1 + random() % 400 : 400 + random() % 65000;
            const auto way = round % 4 < 2 ? short_reads::Way::blocks_with_lines_ahead : short_reads::Way::blocks;
            ASSERT_EQ(short_reads::logstat_output(log, name, listing, block, way), expected)
                << "round " << round << ", blocks of " << block << (listing ? ", listing" : "")
                << (way == short_reads::Way::blocks ? "" : ", lines found ahead");
            // Read ahead on a thread of its own, whatever the processors.
            auto state = std::make_unique<logstat::LogState>();
            state->listing_mode = listing;
            platform::DosFile file;
            ASSERT_TRUE(file.open(name, platform::FileMode::read_only));
            std::ostringstream ahead;
            ASSERT_FALSE(logstat::read_log(*state, file, ahead, logstat::ReadingAhead::always));
            logstat::print_results(*state, name, ahead);
            ASSERT_EQ(ahead.str(), expected) << "round " << round << ", read ahead" << (listing ? ", listing" : "");
        }
    }
}

// The log is a forwarding start, a forward to W1AW, and a short third line whose fields fall in
// odd columns.
TEST(Reference, ForwardedMessageAtTheEndOfABlock) {
    // A forwarding text is read 16 bytes at a time, past its end: the bytes after a
    // block read elsewhere must be there to be read, whatever the block's size.
    const std::string log = "M9103100100FS \r\nM9103100101FT 1 @ W1AW\r\nM91  1 @ ABCDEF\r\n";
    for (bool listing : {false, true}) {
        const std::string expected = reference::logstat_output(log, "f.log", listing);
        // Every block size from one byte to the whole log, so a block boundary falls at each
        // position in turn, the forward's text included.
        for (std::size_t block = 1; block <= log.size(); ++block) {
            for (auto way : {short_reads::Way::blocks, short_reads::Way::blocks_with_lines_ahead}) {
                ASSERT_EQ(short_reads::logstat_output(log, "f.log", listing, block, way), expected)
                    << "blocks of " << block << (listing ? ", listing" : "");
            }
        }
    }
}

// The sample week is read whole and in both modes, and must print what the plain implementation
// prints.
TEST(Reference, UsualLogsOfEveryStampShape) {
    // The sample week as written, with blanks for the leading zeros of month, day and
    // hour, and with a blank anywhere in some stamps.
    const std::string week =
        test_support::read_file(std::string(LOGSTAT_FIXTURES) + "/../../../examples/week.log");
    std::string blank_padded = week;
    std::string blank_anywhere = week;
    std::mt19937 random(5);
    for (std::size_t start = 0; start + 14 < week.size(); start = week.find('\n', start) + 1) {
        // Columns 3, 5 and 7 hold the tens of month, day and hour; a '0' there becomes a blank.
        for (std::size_t at : {3, 5, 7})
            if (blank_padded[start + at] == '0') blank_padded[start + at] = ' ';
        // One line in four also gets a blank in one of the ten stamp columns.
        if (random() % 4 == 0) blank_anywhere[start + 1 + random() % 10] = ' ';
    }
    for (const std::string& log : {week, blank_padded, blank_anywhere}) {
        for (bool listing : {false, true}) {
            EXPECT_EQ(short_reads::logstat_output(log, "week.log", listing, std::string::npos),
                      reference::logstat_output(log, "week.log", listing));
        }
    }
}

TEST_F(Program, BlankAndZeroInADayAreTheSameDay) {
    // A clock that goes back on the same day counts no time, however the day is written:
    // the start at 09:50 after a record at 10:00 of " 3" is no time down, not 1430 minutes.
    const std::vector<std::string> lines = {"C91 3 3 900I", "X91 3 3 905B  W6ABC", "C91 3 31000A  W6ABC",
                                            "C91 3 3 950I"};
    test_support::write_file(dir_ / "four.log", dos_text(lines));
    auto result = run({"four.log"});
    EXPECT_NE(result.output.find(host_text("       0 minutes system down.\n")), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(host_text("       1 probable system crashes.\n")), std::string::npos);
    // The same log zero-padded reports the same.
    std::vector<std::string> zero_padded = lines;
    // Blanks in columns 0 to 10 become '0'; the type is never blank here, so just the stamp blanks
    // change, and the text keeps its own.
    for (auto& line : zero_padded)
        for (auto& c : line)
            if (c == ' ' && &c < &line[11]) c = '0';
    test_support::write_file(dir_ / "zero.log", dos_text(zero_padded));
    auto zero = run({"zero.log"});
    // From "Connects vs." on, past the heading whose dates print as written, the two reports must
    // be identical.
    EXPECT_EQ(zero.output.substr(zero.output.find("Connects vs.")),
              result.output.substr(result.output.find("Connects vs.")));
}
