// Writes the seed corpora of the fuzz targets from the project's own fixtures (the
// day's log, the sample week, the sample mailbox) and from message records built here.
// Usage: make_fuzz_corpus SOURCE_DIR CORPUS_DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mail/message_header.h"
#include "mailconv/v8_index.h"

namespace {

namespace fs = std::filesystem;
namespace mr = mail::message_record;

// Reads the whole file as raw bytes; the runtime_error it throws when the file cannot be opened
// reaches main, which prints it and returns 1.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the directory first on every call, so callers can pass corpus subdirectories that do not
// exist yet; an existing seed of the same name is replaced.
void write_seed(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked only after the write, so one test covers both a file that would not open and a write
    // that failed.
    if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

// Splits text after each '\n' and keeps the newline (and any CR before it) in each piece, so
// joining the pieces gives back the exact bytes.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line with no '\n' runs to the end of the text and is still kept.
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t count) {
    std::string text;
    // The bound is clamped to the number of lines, so a piece asked for past the end is just
    // shorter.
    for (std::size_t i = from; i < std::min(lines.size(), from + count); ++i) text += lines[i];
    return text;
}

std::string without_cr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

void logstat_seeds(const fs::path& source, const fs::path& out) {
    write_seed(out, "day.log", read_all(source / "tests/logstat/fixtures/day.log"));
    const std::vector<std::string> week = lines_of(read_all(source / "examples/week.log"));
    // Short pieces from across the week: every record type, the midnights, the ends.
    constexpr std::size_t pieces = 12;
    constexpr std::size_t piece_lines = 24;
    // Twelve evenly spread windows of 24 lines: with a 1000-line week the starts run from 0 (i =
    // 0) to 11 * 976 / 11 = 976 (i = 11), so the first piece holds the first lines and the last
    // ends on the final line.
    for (std::size_t i = 0; i < pieces; ++i) {
        char name[32];
        // %02zu gives names week-01.log to week-12.log, which sort in order.
        std::snprintf(name, sizeof name, "week-%02zu.log", i + 1);
        write_seed(out, name, joined(week, i * (week.size() - piece_lines) / (pieces - 1), piece_lines));
    }
    // The same first 24 lines with every CR removed, leaving LF-only line ends.
    write_seed(out, "week-lf.log", without_cr(joined(week, 0, piece_lines)));
    write_seed(out, "empty.log", "");
    // The first line only, keeping its own line end.
    write_seed(out, "one-line.log", week.front());
    write_seed(out, "short-lines.log",
               "C\r\nX9103100002\r\nM9103101200F\r\nC9103100900A\r\n\r\nX91031009\r\n");
    write_seed(out, "odd-bytes.log",
               std::string("C9103100900A  W1AW\rlone CR\r\n") + "M9103100901FS \0hidden\r\n" +
                   "C91031 0 9 3A  N0CALL\r\n" + "F9103101000D  " + std::string(300, 'x') +
                   "\r\n" + "X9103101010B  \r\n\x1A" + "C9103101100I  after the end\r\n");
    write_seed(out, "bad-stamps.log",
               "C9103000900A  W1AW\r\nC9103322400A  W1AW\r\nM91033199 9F  X 99\r\n"
               "C91AB1CDEFGA  N0CALL\r\nX9103999999Q  \r\nG9103310000E  \r\n");
    write_seed(out, "forward-keys.log",
               "M9103100100FS \r\nM9103100101F  1001 @ W1AW\r\nM9103100102F  1002\r\n"
               "M9103100103F  1003 X\r\nM9103100104F  \r\nM9103100105F\r\n"
               "M9103100106F  1 @ ABCDEFGHIJKL\r\nM9103100110FE \r\n");
    // Text that means something on a web page or in JSON, control characters and bytes
    // above 127, in the station call and the destinations.
    write_seed(out, "markup.log",
               "C9103100800S  <b>&'\r\nM9103100801FP 1 @ <i>\"x\r\nM9103100802FP 2 @ &amp;&x\r\n"
               "M9103100803FP 3 @ \x01\x7f\xe9\\u0\r\nC9103100804S  \x80\x1b\"\r\n");
}

// Each string becomes one seed file, named port-01 to port-36 in list order; the file holds the
// text with no line end.
void comset_seeds(const fs::path& out) {
    const char* const ports[] = {
        "COM1:9600,N,8,1", "com1:9600,n,8,1",   "COM2:1200,E,7,2",    "COM1:110,O,7,1",
        "COM3:300,N,8,2",  "COM1:1100,N,8,1",   "COM1:19200,N,8,1",   "COM1:9,N,8,1",
        "COM12:9600,N,8,1", "COM10:4800,O,8,2", "COM01:2400,E,8,1",   "COM0:9600,N,8,1",
        "COM13:9600,N,8,1", "COM101:600,N,8,1", "X3:150,N,7,1",       "3:9600,N,8,1",
        "COM:",            "COMX:",             "COM1:9600,NONE,8,1", "COM1:9600,EVEN,8,1",
        "COM1:9600,ODD,8,1", "COM1:9600,N,8,1,X", "COM1:9600,N,8,12", "COM1",
        "COM1:",           "COM1:9600",         "COM1:9600,N",        "COM1:9600,N,8",
        "COM1:9600,N,8,",  "COM1:9600,,8,1",    "COM1:9600,N,6,1",    "COM1:9600,N,8,3",
        "COM0:19200",      ":9600,N,8,1",       "COM;:9600,N,8,1",    "--help",
    };
    int i = 0;
    for (const char* port : ports) {
        char name[32];
        // The counter is bumped before formatting, so numbering starts at 01.
        std::snprintf(name, sizeof name, "port-%02d", ++i);
        write_seed(out, name, port);
    }
}

std::string bytes_of(const mail::Record& record) { return {record.begin(), record.end()}; }

// Copies at most one record's worth of bytes; a shorter string leaves the rest zero, and a longer
// one is cut.
mail::Record record_from(const std::string& bytes) {
    mail::Record record{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
    return record;
}

// Copies the text without a terminating NUL, so the field ends in whatever the record already held
// there, zeros for a fresh record.
void put_text(mail::Record& record, std::size_t offset, const std::string& text) {
    std::memcpy(record.data() + offset, text.data(), text.size());
}

/// Message records of every list kind, with fields short, full and odd.
std::vector<mail::Record> built_records() {
    std::vector<mail::Record> records;
    // A distribution-list record with three destinations, each name followed by a blank, and
    // dest_count 3 to match.
    mail::Record r{};
    mail::put_u16(r, mr::msg_number, 42);
    mail::put_u16(r, mr::second_number, 7);
    mail::put_u16(r, mr::last_number, 42);
    r[mr::msg_type] = 'B';
    r[mr::status_bits] = 0x05;
    put_text(r, mr::field_a, "ALL");
    put_text(r, mr::field_b, "N0CALL");
    put_text(r, mr::field_c, "ALLUS");
    put_text(r, mr::field_e, "USA");
    put_text(r, mr::field_f, "AB CD");
    put_text(r, mr::title, "Three places");
    r[mr::list_kind] = mail::list_kind_distribution;
    put_text(r, mr::destinations, "N0ABC W1XYZ K2DEF ");
    r[mr::dest_status] = 1;
    r[mr::dest_status + 1] = 2;
    r[mr::dest_count] = 3;
    records.push_back(r);

    // Numbers at their largest, every status bit set, a 40-character field_a and an 80-character
    // title; last_number is 1, below msg_number.
    mail::Record full{};
    mail::put_u16(full, mr::msg_number, 65535);
    mail::put_u16(full, mr::second_number, 65535);
    mail::put_u16(full, mr::last_number, 1);
    full[mr::msg_type] = 'P';
    full[mr::status_bits] = 0xFF;
    put_text(full, mr::field_a, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ");
    put_text(full, mr::title, std::string(80, 'T'));
    records.push_back(full);

    // A copy of the first record that claims 20 destinations while only three names are filled in;
    // the status bytes cycle 0 to 9 across all dest_entries slots.
    mail::Record many = r;
    many[mr::dest_count] = 20;
    for (std::size_t k = 0; k < mr::dest_entries; ++k) many[mr::dest_status + k] = k % 10;
    put_text(many, mr::title, "   leading blanks and  two  gaps  ");
    records.push_back(many);

    // A route record whose destinations field holds a route text rather than a list of names.
    mail::Record route{};
    mail::put_u16(route, mr::msg_number, 1);
    route[mr::list_kind] = mail::list_kind_route;
    route[mr::msg_type] = 'T';
    put_text(route, mr::destinations, "W1AW.#NE.MA.USA.NA via N0CALL");
    put_text(route, mr::title, "Route title");
    records.push_back(route);

    // A list kind of 9, which is neither the distribution nor the route kind used above, with
    // control and high bytes, and a '/' in field_c.
    mail::Record odd{};
    odd[mr::list_kind] = 9;
    odd[mr::msg_type] = 0;
    put_text(odd, mr::field_c, "A/B");
    put_text(odd, mr::field_f, "\x01x\xff");
    put_text(odd, mr::title, "line\r\nbreak\tand\x7f");
    records.push_back(odd);
    return records;
}

// Returns the 256-byte header text that format_message_header makes from a message record, so
// built seeds are headers as the formatter writes them.
mail::Record formatted(const mail::Record& record) {
    mail::Record header{};
    mail::format_message_header(record, header);
    return header;
}

/// A header of list kind 2: a route text in line 2, the title in line 3.
mail::Record route_header() {
    // A header written by hand rather than by the formatter, in three CR LF lines; bytes after the
    // text stay 0.
    mail::Record header{};
    const std::string text =
        "    1 TN     0   W1AW N0CALL                                     1\r\n"
        "2 W1AW.#NE.MA.USA.NA\r\n   Route title  \r\n";
    put_text(header, 0, text);
    // Ends the record with CR LF in its last two bytes.
    header[254] = '\r';
    header[255] = '\n';
    return header;
}

void mail_seeds(const fs::path& source, const fs::path& out) {
    struct Named {
        std::string name;
        mail::Record header;
        std::string list;  // for mailfix: the list file after the header
    };
    std::vector<Named> headers;
    std::string allus = read_all(source / "examples/mailbox/ALLUS.DIS");
    // Fixture files shorter than a record are written as they are to the message_header and
    // mailfix corpora only, and get no round-trip seed.
    for (const char* number : {"1047", "1048", "1049", "1050", "1051"}) {
        std::string bytes = read_all(source / "examples/mailbox" / number);
        // A message file shorter than a header stays short.
        if (bytes.size() < mail::record_size) {
            write_seed(out / "message_header", std::string("mailbox-") + number, bytes);
            write_seed(out / "mailfix", std::string("mailbox-") + number, bytes);
            continue;
        }
        headers.push_back({std::string("mailbox-") + number, record_from(bytes),
                           std::string(number) == "1050" ? allus : ""});
    }
    const std::vector<mail::Record> records = built_records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        headers.push_back({"built-" + std::to_string(i + 1), formatted(records[i]),
                           "  w1aw-5\r\nN0CALLXY\r\n\r\n" + std::string(260, 'k') + "\r\nK1ABC"});
    }
    headers.push_back({"route", route_header(), ""});
    // A copy of the first header with byte 253 set to a blank; it gets a header_round_trip seed
    // only if has_converted_marker still accepts it.
    mail::Record unmarked = headers.front().header;
    unmarked[253] = ' ';
    headers.push_back({"no-marker", unmarked, ""});

    for (const auto& h : headers) {
        write_seed(out / "message_header", h.name, bytes_of(h.header));
        // mailfix seeds are the header followed by the list text, matching that target's split of
        // its input after the first record.
        write_seed(out / "mailfix", h.name, bytes_of(h.header) + h.list);
        // Only headers that pass has_converted_marker are parsed, and the parsed record is written
        // as a round-trip seed.
        if (mail::has_converted_marker(h.header)) {
            mail::Record parsed{};
            mail::parse_message_header(h.header, parsed);
            write_seed(out / "header_round_trip", "parsed-" + h.name, bytes_of(parsed));
        }
    }
    // The built records themselves go to header_round_trip too, beside the parsed forms of the
    // headers.
    for (std::size_t i = 0; i < records.size(); ++i)
        write_seed(out / "header_round_trip", "built-" + std::to_string(i + 1), bytes_of(records[i]));
}

/// A version-8 index record by record: the header record, then message and
/// destination records, as the mailconv target's message files 1 to 4 expect them.
struct V8Index {
    // Record 0 is always the header; message and destination records follow in the order the
    // builder calls are made, so a record's position is its index in this vector.
    std::vector<mail::Record> records;

    explicit V8Index(unsigned first, unsigned message_count = 4) {
        namespace h = mailconv::v8_header_record;
        mail::Record header{};
        // first is the record index where the chain starts; message_count is stored as given, and
        // need not match the records added.
        mail::put_u16(header, h::v8_first, static_cast<std::uint16_t>(first));
        mail::put_u16(header, h::v8_next_msg_number, 5);
        mail::put_u16(header, h::v8_aux_msg_number, 5);
        header[h::v8_version] = mailconv::v8_index_version;
        mail::put_u16(header, h::v8_message_count, static_cast<std::uint16_t>(message_count));
        put_text(header, h::v8_header_text6, "N0CALL");
        put_text(header, h::v8_header_text4, "USA");
        records.push_back(header);
    }
    // next is the index of the following record in the chain, 0 ending it; dest_record is the
    // index of a destination record, 0 for none.
    V8Index& message(unsigned next, unsigned msg_number, unsigned dest_record = 0,
                     const std::string& title = "A title") {
        namespace m = mailconv::v8_message_record;
        mail::Record r{};
        mail::put_u16(r, m::v8_next, static_cast<std::uint16_t>(next));
        mail::put_u16(r, m::v8_dest_record, static_cast<std::uint16_t>(dest_record));
        mail::put_u16(r, m::v8_last_number, static_cast<std::uint16_t>(msg_number));
        mail::put_u16(r, m::v8_msg_number, static_cast<std::uint16_t>(msg_number));
        r[m::v8_msg_type] = 'P';
        r[m::v8_status_bits] = 0x01;
        put_text(r, m::v8_field_a, "W1AW");
        put_text(r, m::v8_field_b, "N0CALL");
        put_text(r, m::v8_field_c, "ALLUS");
        put_text(r, m::v8_field_f, "NEWS");
        put_text(r, m::v8_title, title);
        records.push_back(r);
        return *this;
    }
    V8Index& destination(unsigned count) {
        namespace d = mailconv::v8_destination_record;
        mail::Record r{};
        // Entries are capped at v8_dest_entries, but the count byte keeps the number asked for, so
        // destination(20) claims more entries than it fills when fewer slots fit; each name is
        // written six bytes after the last.
        for (unsigned i = 0; i < std::min(count, unsigned{d::v8_dest_entries}); ++i) {
            put_text(r, d::v8_destinations + 6 * i, "W" + std::to_string(i) + "AW");
            r[d::v8_dest_status + i] = static_cast<std::uint8_t>(i % 3);
        }
        r[d::v8_dest_count] = static_cast<std::uint8_t>(count);
        records.push_back(r);
        return *this;
    }
    std::string bytes() const {
        std::string all;
        for (const auto& r : records) all += bytes_of(r);
        return all;
    }
};

void mailconv_seeds(const fs::path& out) {
    // Records 1 to 4 hold messages 1 to 4, linked in order; message 2 points at record 5, the
    // destination record with three entries.
    write_seed(out, "chain", V8Index(1).message(2, 1).message(3, 2, 5).message(4, 3).message(0, 4)
                                 .destination(3).bytes());
    // The chain starts at record 4 and runs 4, 3, 2, 1, so the walk still meets messages 1, 2, 3,
    // 4 in that order; record 2 (message 3) points at record 5.
    write_seed(out, "chain-backwards", V8Index(4).message(0, 4).message(1, 3, 5).message(2, 2)
                                           .message(3, 1).destination(20).bytes());
    // Message 7 has no file among the four the mailconv target writes.
    write_seed(out, "missing-file", V8Index(1, 2).message(2, 7).message(0, 1).bytes());
    write_seed(out, "no-messages", V8Index(0, 0).bytes());
    // Records 1 and 2 point at each other, and in the next seed record 1 points at itself, so a
    // walk that only follows next never ends.
    write_seed(out, "loop", V8Index(1).message(2, 1).message(1, 2).bytes());
    write_seed(out, "self-loop", V8Index(1).message(1, 4).bytes());
    // next names record 40 and dest_record names record 300, while these indexes have only two
    // records.
    write_seed(out, "past-the-end", V8Index(1).message(40, 1).bytes());
    write_seed(out, "destination-past-the-end", V8Index(1).message(0, 1, 300).bytes());
    // A title without a NUL up to the end of its record.
    const std::string title(mail::record_size - mailconv::v8_message_record::v8_title, 'T');
    write_seed(out, "long-title", V8Index(1).message(0, 4, 0, title).bytes());
    V8Index current(1);
    current.message(0, 1);
    // Writes the current index version into header_record::version of an otherwise version-8
    // index.
    current.records[0][mail::header_record::version] = mail::index_version;
    write_seed(out, "converted-before", current.bytes());
    V8Index old(1);
    old.message(0, 1);
    old.records[0][mailconv::v8_header_record::v8_version] = 7;
    write_seed(out, "version-7", old.bytes());
    // Only the first 100 bytes of a header record, without a message record.
    write_seed(out, "short", V8Index(1).bytes().substr(0, 100));
    // Two messages with the last 10 bytes of the second record cut off.
    std::string ragged = V8Index(1).message(2, 1).message(0, 2).bytes();
    write_seed(out, "ragged-end", ragged.substr(0, ragged.size() - 10));
}

/// mailcheck's seeds: the version-8 indexes of mailconv's, and current indexes of the
/// messages 1 to 3 that its target lays beside them: sound, in another order, with a
/// record out of its place, and cut short.
void mailcheck_seeds(const fs::path& out) {
    // mailcheck's corpus gets its own copy of every mailconv seed, written into its own directory.
    mailconv_seeds(out);
    // Builds a current-format index: record_count and message_count equal the number of messages,
    // next_record is one past the last, and each message record holds its own position, 1 upward,
    // as record_number.
    auto current = [](std::initializer_list<unsigned> numbers) {
        mail::Record header{};
        const auto count = static_cast<std::uint16_t>(numbers.size());
        mail::put_u16(header, mail::header_record::next_record, static_cast<std::uint16_t>(count + 1));
        mail::put_u16(header, mail::header_record::first_record, 1);
        mail::put_u16(header, mail::header_record::record_count, count);
        mail::put_u16(header, mail::header_record::next_msg_number, 4);
        mail::put_u16(header, mail::header_record::aux_msg_number, 4);
        header[mail::header_record::version] = mail::index_version;
        mail::put_u16(header, mail::header_record::message_count, count);
        std::string all = bytes_of(header);
        std::uint16_t position = 0;
        for (unsigned number : numbers) {
            mail::Record record{};
            mail::put_u16(record, mr::record_number, ++position);
            mail::put_u16(record, mr::msg_number, static_cast<std::uint16_t>(number));
            record[mr::msg_type] = 'P';
            all += bytes_of(record);
        }
        return all;
    };
    write_seed(out, "current", current({1, 2, 3}));
    write_seed(out, "current-other-order", current({3, 1, 2}));
    std::string misplaced = current({1, 2, 3});
    // Overwrites one byte of the record_number field of the second message record, the record at
    // offset 2 * record_size.
    misplaced[2 * mail::record_size + mr::record_number] = 7;
    write_seed(out, "current-misplaced", misplaced);
    // Keeps the header record, two message records and the first 17 bytes of the third.
    write_seed(out, "current-cut-short", current({1, 2, 3}).substr(0, 3 * mail::record_size + 17));
}

}  // namespace

int main(int argc, char* argv[]) {
    // Exit status 2 for a wrong argument count, 1 for any failure thrown while writing seeds, 0
    // when all corpora are written.
    if (argc != 3) {
        std::cout << "Usage: make_fuzz_corpus SOURCE_DIR CORPUS_DIR\n";
        return 2;
    }
    try {
        const fs::path source = argv[1];
        const fs::path out = argv[2];
        logstat_seeds(source, out / "logstat");
        comset_seeds(out / "comset");
        mail_seeds(source, out);
        mailconv_seeds(out / "mailconv");
        mailcheck_seeds(out / "mailcheck");
    } catch (const std::exception& e) {
        std::cout << "make_fuzz_corpus: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
