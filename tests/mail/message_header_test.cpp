// The message header: exact bytes formatted, parsing of every column, round trips over
// a table of records, and parsing of damaged or overlong headers.
#include "mail/message_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

using mail::Record;
namespace mr = mail::message_record;

/// A message record given by its fields; text fields as raw bytes, padded with 0.
struct Msg {
    // to_record puts each field at its offset in mail::message_record, the 16-bit numbers low byte
    // first and the single bytes as they are.
    std::uint8_t list_kind = 0;
    std::uint16_t record_number = 0;
    std::uint16_t last_number = 0;
    std::uint16_t msg_number = 0;
    std::uint16_t second_number = 0;
    std::uint8_t msg_type = 'P';
    std::uint8_t status_bits = 0;
    // Text is copied byte for byte, so an embedded NUL or a leading blank reaches the record
    // exactly as written.
    std::string field_a, field_b, field_c, field_d, field_e, field_f;
    std::string title;
    std::string dest_status;  ///< one byte a destination
    std::uint8_t dest_count = 0;
    std::string route;  ///< list kind 2, from offset 131
};

// Writes the bytes only, with no terminator; the zeros after them come from the caller's
// zero-initialized record.
void put_text(Record& r, std::size_t offset, const std::string& text) {
    std::memcpy(r.data() + offset, text.data(), text.size());
}

// Starts from an all-zero record, so a field left empty or shorter than its width is padded with
// 0; the route is written at destinations whatever the list kind.
Record to_record(const Msg& m) {
    Record r{};
    r[mr::list_kind] = m.list_kind;
    mail::put_u16(r, mr::record_number, m.record_number);
    mail::put_u16(r, mr::last_number, m.last_number);
    mail::put_u16(r, mr::msg_number, m.msg_number);
    mail::put_u16(r, mr::second_number, m.second_number);
    r[mr::msg_type] = m.msg_type;
    r[mr::status_bits] = m.status_bits;
    put_text(r, mr::field_a, m.field_a);
    put_text(r, mr::field_b, m.field_b);
    put_text(r, mr::field_c, m.field_c);
    put_text(r, mr::field_d, m.field_d);
    put_text(r, mr::field_e, m.field_e);
    put_text(r, mr::field_f, m.field_f);
    put_text(r, mr::title, m.title);
    put_text(r, mr::dest_status, m.dest_status);
    r[mr::dest_count] = m.dest_count;
    put_text(r, mr::destinations, m.route);
    return r;
}

/// A header from its text, 0 bytes after it, and the converted marker.
Record header_of(const std::string& text) {
    Record h{};
    // At most 253 bytes, so byte 253 stays 0; that 0 followed by CR LF at 254 and 255 is the
    // converted marker.
    put_text(h, 0, text.substr(0, 253));
    h[254] = '\r';
    h[255] = '\n';
    return h;
}

// Reads up to the first 0, which a header with the marker holds at byte 253 at the latest.
std::string text_of(const Record& h) {
    return std::string(reinterpret_cast<const char*>(h.data()),
                       std::strlen(reinterpret_cast<const char*>(h.data())));
}

Record parse(const Record& header) {
    Record r{};
    mail::parse_message_header(header, r);
    return r;
}

void expect_same(const Record& got, const Record& want, const std::string& what) {
    // Compares byte by byte so that each failure names the offset that differs.
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(int(got[i]), int(want[i])) << what << ": offset " << i;
    }
}

// The first header line as the formatter writes it: message number, type, status letter at byte 7,
// second number, fields a to d right-aligned in 6 columns and e in 4, field_f left-aligned in 12
// from column 48, then the last number; 68 bytes with CR LF.
const std::string line1 = " 1234 PK    17 N0CALL   W1AW  ALLUS     NA  USA W1AW.CT.USA     42\r\n";

TEST(MessageHeader, FormatsTheThreeLinesByteForByte) {
    Msg m;
    m.msg_number = 1234;
    m.status_bits = 0x05;
    m.second_number = 17;
    m.field_a = "N0CALL";
    m.field_b = "W1AW";
    m.field_c = "ALLUS";
    m.field_d = std::string("NA\0XY", 5);
    m.field_e = "USA";
    m.field_f = "W1AW.CT.USA";
    m.last_number = 42;
    m.list_kind = 1;
    m.dest_status = std::string("\1\2\0", 3);
    m.dest_count = 3;
    m.title = "Club meeting";
    Record header{};
    // Filled with 0xEE first, so the zeros checked after the text must have been written by the
    // formatter.
    header.fill(0xEE);
    mail::format_message_header(to_record(m), header);
    ASSERT_EQ(line1.size(), 68u);
    const std::string text = line1 + "1 120             \r\nClub meeting\r\n";
    EXPECT_EQ(text_of(header), text);
    for (std::size_t i = text.size(); i < 254; ++i) EXPECT_EQ(header[i], 0) << i;
    EXPECT_TRUE(mail::has_converted_marker(header));

    // The parse keeps only the bit of the status letter, 0x04 for 'K'; right-aligned fields come
    // back with their leading blanks, field_d ends at the NUL the formatting stopped at, and
    // field_f's trailing blank becomes a 0.
    Msg back = m;
    back.status_bits = 0x04;
    back.field_b = "  W1AW";
    back.field_c = " ALLUS";
    back.field_d = "    NA";
    back.field_e = " USA";
    back.field_f = std::string("W1AW.CT.USA\0", 12);
    expect_same(parse(header), to_record(back), "parsed");
}

// The header as printf formats its three lines, byte for byte, for records of random
// bytes: no NUL, NULs anywhere, short and overlong texts, every number and status byte
// (a status of 208 gives a NUL in the status string, which ends it).
TEST(MessageHeader, FormatsAsPrintfWouldForAnyRecord) {
    // A fixed seed, so a failing round can be replayed.
    std::mt19937 random(12);
    for (int round = 0; round < 20000; ++round) {
        Record message;
        // Mostly printable bytes; NULs and any other value now and then.
        for (auto& b : message) {
            const unsigned roll = random() % 16;
            b = roll == 0 ? 0 : roll == 1 ? static_cast<std::uint8_t>(random()) : 'A' + roll;
        }
        // A third of the rounds keep dest_count below 20 so that counts under 16, which leave
        // blanks in the status string, come up often.
        if (round % 3 == 0) message[mr::dest_count] = static_cast<std::uint8_t>(random() % 20);
        // '0' + 208 is 256, which an 8-bit char holds as 0.
        if (round % 7 == 0) message[mr::dest_status + random() % 16] = 208;

        char status_string[17];
        std::memset(status_string, ' ', 16);
        status_string[16] = '\0';
        // Only the first min(dest_count, 16) places get a digit; the rest stay blank.
        for (std::size_t k = 0; k < std::min<std::size_t>(message[mr::dest_count], 16); ++k)
            status_string[k] = static_cast<char>('0' + message[mr::dest_status + k]);
        auto text = [&](std::size_t offset) {
            return reinterpret_cast<const char*>(message.data() + offset);
        };
        char line[256];
        // Each precision cuts a field at its width or at its first NUL, whichever comes first;
        // %16.16s right-aligns a status string that a NUL has shortened, and the title is at most
        // 79 bytes.
        const int length = std::snprintf(
            line, sizeof line,
            "%5u %c%c %5u %6.6s %6.6s %6.6s %6.6s %4.4s %-12.12s %5u\r\n%c %16.16s\r\n%.*s\r\n",
            static_cast<unsigned>(mail::get_u16(message, mr::msg_number)),
            static_cast<char>(message[mr::msg_type]), 'X',
            static_cast<unsigned>(mail::get_u16(message, mr::second_number)), text(mr::field_a),
            text(mr::field_b), text(mr::field_c), text(mr::field_d), text(mr::field_e),
            text(mr::field_f), static_cast<unsigned>(mail::get_u16(message, mr::last_number)),
            static_cast<char>('0' + message[mr::list_kind]), status_string, 79, text(mr::title));
        ASSERT_GT(length, 0);
        std::string expected(line, static_cast<std::size_t>(length));
        // The three lines are at most 68 + 20 + 81 = 169 bytes, so this only pads with zeros up to
        // byte 253, ahead of the 0, CR, LF marker.
        expected.resize(253, '\0');
        expected += std::string("\0\r\n", 3);

        Record header;
        header.fill(0xEE);
        mail::format_message_header(message, header);
        std::string got(reinterpret_cast<const char*>(header.data()), header.size());
        got[7] = 'X';  // the status letter, which StatusLettersByPrecedence checks
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

TEST(MessageHeader, StatusLettersByPrecedence) {
    struct Case {
        std::uint8_t bits;
        char letter;
        std::uint8_t parsed;
    };
    // Precedence from these cases: 0x04 'K', then 0x01 'Y', 0x40 'H', 0x02 'F', 0x20 'O', and 'N'
    // when none of those bits is set, as for 0x08 and 0x98; the parse gives back only the chosen
    // letter's bit.
    const Case cases[] = {
        {0x05, 'K', 0x04}, {0x41, 'Y', 0x01}, {0x62, 'H', 0x40}, {0x22, 'F', 0x02},
        {0x20, 'O', 0x20}, {0x08, 'N', 0x00}, {0x00, 'N', 0x00}, {0x98, 'N', 0x00},
        {0xFF, 'K', 0x04}, {0x01, 'Y', 0x01},
    };
    for (const auto& c : cases) {
        Msg m;
        m.status_bits = c.bits;
        Record header{};
        mail::format_message_header(to_record(m), header);
        EXPECT_EQ(header[7], c.letter) << int(c.bits);
        EXPECT_EQ(parse(header)[mr::status_bits], c.parsed) << int(c.bits);
    }
    // Any other byte at column 7, lowercase 'k' and 'N' included, parses to no status bits.
    for (char other : {'N', 'k', 'X', ' ', '\0'}) {
        Record header = header_of(line1);
        header[7] = static_cast<std::uint8_t>(other);
        EXPECT_EQ(parse(header)[mr::status_bits], 0) << other;
    }
}

TEST(MessageHeader, RoundTripsOverATableOfRecords) {
    struct Case {
        const char* name;
        Msg in;
        Msg out;  ///< what the parse gives back
    };
    // Every field filled to its full width, so nothing changes on the way back.
    Msg full;
    full.msg_number = 65535;
    full.second_number = 0;
    full.last_number = 65535;
    full.msg_type = 'B';
    full.status_bits = 0x02;
    full.field_a = "ABCDEF";
    full.field_b = "GHIJKL";
    full.field_c = "MNOPQR";
    full.field_d = "STUVWX";
    full.field_e = "YZ12";
    full.field_f = "ABCDEFGHIJKL";
    full.title = std::string(79, 't');

    // Formatting stops field_a at its NUL, blank fields come back as blanks of their width,
    // right-aligned text keeps its leading blanks, and field_f ends at its first blank with a 0
    // and blank padding.
    Msg nuls;
    nuls.field_a = std::string("AB\0XYZ", 6);
    nuls.field_c = std::string(" AB", 3);
    nuls.field_f = std::string("AB CD", 5);
    nuls.title = "two  words";
    Msg nuls_out = nuls;
    nuls_out.field_a = "    AB";
    nuls_out.field_b = "      ";
    nuls_out.field_c = "    AB";
    nuls_out.field_d = "      ";
    nuls_out.field_e = "    ";
    nuls_out.field_f = std::string("AB\0", 3) + std::string(9, ' ');

    // Sixteen status places, the most the status string holds, all kept along with the count.
    Msg list;
    list.list_kind = 1;
    list.dest_status = std::string("\1\2\0\3\4\5\6\7\1\2\3\4\5\6\7\1", 16);
    list.dest_count = 16;
    list.field_f = std::string(12, ' ');
    list.title = "x";

    Msg list_out = list;
    list_out.field_a = "      ";
    list_out.field_b = "      ";
    list_out.field_c = "      ";
    list_out.field_d = "      ";
    list_out.field_e = "    ";

    Msg none_status = list_out;  // list kind 0 keeps no destination data
    none_status.list_kind = 0;
    Msg none_status_out = none_status;
    none_status_out.dest_status.clear();
    none_status_out.dest_count = 0;

    // All defaults: every text field comes back as blanks of its width and the title as empty.
    Msg empty_title;
    Msg empty_out = nuls_out;
    empty_out.field_a = "      ";
    empty_out.field_c = "      ";
    empty_out.field_f = std::string(12, ' ');
    empty_out.title.clear();

    const Case cases[] = {
        {"full widths", full, full},
        {"nuls and blanks", nuls, nuls_out},
        {"list kind 1, 16 places", list, list_out},
        {"list kind 0", none_status, none_status_out},
        {"empty title", empty_title, empty_out},
    };
    for (const auto& c : cases) {
        Record header{};
        mail::format_message_header(to_record(c.in), header);
        EXPECT_TRUE(mail::has_converted_marker(header)) << c.name;
        expect_same(parse(header), to_record(c.out), c.name);
    }
}

TEST(MessageHeader, TitleScanAndRouteText) {
    // The kind-0 second line: the kind digit, then blanks up to 18 bytes.
    const std::string line2 = "0                 \r\n";
    struct Case {
        const char* name;
        std::string text;
        std::string title;
        std::string route;
    };
    // Outside kind 2 the title starts after leading blanks and tabs but keeps blanks at its end,
    // while kind 2 keeps the leading blanks too; a missing third line gives an empty title, a
    // title is cut at 79 bytes and a route at 124.
    const Case cases[] = {
        {"blanks around two words", line1 + line2 + "   two words  \r\n", "two words  ", ""},
        {"kind 1 the same", line1 + "1 1               \r\n   two words  \r\n", "two words  ", ""},
        {"kind 2 keeps leading blanks", line1 + "2 W1AW.CT\r\n   two words  \r\n", "   two words  ",
         "W1AW.CT"},
        {"empty line 3", line1 + line2 + "\r\n", "", ""},
        {"no line 3", line1 + line2, "", ""},
        {"kind 2 without LF", line1 + "2 ROUTE", "", "ROUTE"},
        {"title cut at 79", line1 + line2 + std::string(100, 'a') + "\r\n", std::string(79, 'a'),
         ""},
        {"kind 2 route cut at 124", line1 + "2 " + std::string(130, 'r') + "\r\nT\r\n", "T",
         std::string(124, 'r')},
        {"tab ends a word in split mode", line1 + line2 + "\tab\tc\r\n", "ab\tc", ""},
        {"odd kind digit", line1 + "7 junk            \r\nTitle\r\n", "Title", ""},
    };
    for (const auto& c : cases) {
        Record r = parse(header_of(c.text));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + mr::title)), c.title)
            << c.name;
        // The route is checked only when the parse stored list kind 2.
        if (r[mr::list_kind] == 2) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + mr::destinations)),
                      c.route)
                << c.name;
        }
    }
}

TEST(MessageHeader, FieldFAndStatusString) {
    struct Case {
        std::string column;  ///< 12 bytes at column 48
        std::string field_f;
    };
    // field_f is read up to its first separator byte, which becomes a 0 with blanks after it; a
    // column that starts with a blank gives 12 blanks, one with no separator keeps all 12 bytes,
    // and 0xC4, being at least 128, ends the field as a blank would.
    const Case cases[] = {
        {" ABCDEFGHIJK", std::string(12, ' ')},
        {"AB CD       ", std::string("AB\0", 3) + std::string(9, ' ')},
        {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
        {std::string("A\xC4"
                     "BCDEFGHIJK"),
         std::string("A\0", 2) + std::string(10, ' ')},
    };
    for (const auto& c : cases) {
        std::string text = line1 + "1 120             \r\nT\r\n";
        // Column 48 is where field_f's 12 bytes stand in the first line.
        text.replace(48, 12, c.column);
        Record r = parse(header_of(text));
        EXPECT_EQ(std::string(r.begin() + mr::field_f, r.begin() + mr::field_f + 12), c.field_f)
            << c.column;
        // The status line "1 120" gives three places with statuses 1, 2 and 0, and the fourth
        // place stays 0.
        EXPECT_EQ(r[mr::dest_count], 3);
        EXPECT_EQ(r[mr::dest_status], 1);
        EXPECT_EQ(r[mr::dest_status + 1], 2);
        EXPECT_EQ(r[mr::dest_status + 2], 0);
        EXPECT_EQ(r[mr::dest_status + 3], 0);
    }
    // Places that are not blanks count, whatever they hold.
    Record r = parse(header_of(line1 + "1 1 x             \r\nT\r\n"));
    // Of the places '1', blank and 'x', the two that are not blanks count, and 'x' keeps place 2,
    // stored as 'x' − '0' = 72.
    EXPECT_EQ(r[mr::dest_count], 2);
    EXPECT_EQ(r[mr::dest_status + 2], static_cast<std::uint8_t>('x' - '0'));
}

TEST(MessageHeader, ConvertedMarker) {
    Record h = header_of("text");
    EXPECT_TRUE(mail::has_converted_marker(h));
    // The marker is exactly 0, CR, LF at bytes 253 to 255; any other byte at one of them, or CR
    // and LF swapped, fails the check.
    for (std::size_t at : {253u, 254u, 255u}) {
        Record bad = h;
        bad[at] = 'x';
        EXPECT_FALSE(mail::has_converted_marker(bad)) << at;
    }
    Record swapped = h;
    swapped[254] = '\n';
    swapped[255] = '\r';
    EXPECT_FALSE(mail::has_converted_marker(swapped));
}

TEST(MessageHeader, AnyBytesWithTheMarkerParseWithinTheRecord) {
    // Headers of pseudo-random bytes, with more of the bytes that steer the parse.
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, giving bits 16 to 23 of each new state.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    const std::uint8_t steering[] = {'\r', '\n', ' ', '\0', '1', '2', 'K', '\t'};
    for (int round = 0; round < 3000; ++round) {
        Record h{};
        for (std::size_t i = 0; i < 253; ++i) {
            std::uint8_t b = next();
            // Odd draws take one of the steering bytes, even draws take a fresh random byte.
            h[i] = (b & 1) ? steering[b % 8] : next();
        }
        // Offset 68 follows a 68-byte first line; it is set to '0', '1' and '2' in turn.
        h[68] = static_cast<std::uint8_t>('0' + round % 3);
        h[253] = 0;
        h[254] = '\r';
        h[255] = '\n';
        Record r = parse(h);
        const auto* title = r.data() + mr::title;
        // The title must end with a 0 within its title_size bytes.
        EXPECT_NE(std::find(title, title + mr::title_size, 0), title + mr::title_size);
        if (r[mr::list_kind] == 2) {
            const std::uint8_t* route = r.data() + mr::destinations;
            const std::uint8_t* end = r.data() + r.size();
            // A kind-2 route must end with a 0 before the record's end.
            EXPECT_NE(std::find(route, end, 0), end);
        }
        Record again{};
        // Formatting whatever the parse produced must still give a header with the marker.
        mail::format_message_header(r, again);
        EXPECT_TRUE(mail::has_converted_marker(again));
    }
}

}  // namespace
