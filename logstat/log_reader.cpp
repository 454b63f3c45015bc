// The log reader and main loop of logstat: the command line, cutting each line into a
// record, the line-by-line pass over the log, the listing prefix and the heading.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

#include "logstat/log_lines.h"
#include "logstat/logstat.h"
#include "logstat/print.h"
#include "platform/help_version.h"

namespace logstat {

void split_line(LogState& state, char* line, std::size_t n, bool has_nul_or_cr) {
    // The C text functions see the line end at a NUL byte: so does the record.
    const void* nul = has_nul_or_cr ? std::memchr(line, '\0', n) : nullptr;
    if (nul != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
    if (n > 0 && line[n - 1] == '\n') --n;
    line[n] = '\0';
    if (n >= column_text) {
        // The usual record, every field within the line: taken without a test per field.
        // The text may be empty, ending at the NUL just written.
        state.record_type = line[column_type];
        copy_stamp(state.record_stamp, line + column_stamp);
        state.record_subtype = line[column_subtype];
        state.record_qualifier = line[column_qualifier];
        char* text = line + column_text;
        state.record_text = text;
        // The text ends at its first CR (a lone CR that the DOS reader kept).
        if (has_nul_or_cr) {
            if (void* cr = std::memchr(text, '\r', n - column_text)) *static_cast<char*>(cr) = '\0';
        }
        return;
    }
    // Positions past the line's end read as blanks.
    auto at = [line, n](std::size_t column) { return column < n ? line[column] : ' '; };
    state.record_type = at(column_type);
    if (n >= column_stamp + state.record_stamp.size()) {
        copy_stamp(state.record_stamp, line + column_stamp);
    } else {
        for (std::size_t i = 0; i < state.record_stamp.size(); ++i) {
            state.record_stamp[i] = at(column_stamp + i);
        }
    }
    state.record_subtype = at(column_subtype);
    state.record_qualifier = at(column_qualifier);
    // Chosen rather than branched on: lines with and without text come in no order.
    bool has_text = n > column_text;
    char* text = line + column_text;
    state.record_text = has_text ? text : "";
    // The text ends at its first CR (a lone CR that the DOS reader kept).
    if (has_nul_or_cr && has_text) {
        if (void* cr = std::memchr(text, '\r', n - column_text)) *static_cast<char*>(cr) = '\0';
    }
}

namespace {

/// Prints month, day, year and HHMM of a stamp in the given format.
void print_date(std::ostream& out, const char* format, const Stamp& stamp) {
    print(out, format, stamp.data() + stamp_month, stamp.data() + stamp_day,
          stamp.data() + stamp_year, stamp.data() + stamp_clock);
}

void start_listing_line(LogState& state, std::ostream& out) {
    if (state.record_type == 'C' && state.record_subtype != 'L') out.put('\n');
    if (state.blank_before_forward && state.record_type == 'M' && state.record_subtype == 'F') {
        state.blank_before_forward = false;
        out.put('\n');
    }
    print_date(out, "     %2.2s/%2.2s/%2.2s %4.4s ", state.record_stamp);
}

void dispatch(LogState& state, std::ostream& out) {
    switch (state.record_type) {
        case 'C': handle_connect(state, out); break;
        case 'F': handle_file(state, out); break;
        case 'G': handle_gateway(state, out); break;
        case 'M': handle_mail(state, out); break;
        case 'X': handle_exit(state, out); break;
        default: break;  // counted only
    }
}

/// What a usual record of the report does apart from the state of the BBS: the
/// records that only add to counts are counted by kind, in any order; the rest
/// (connects, exits, the gateway, forwarding) go to their handlers in turn.
enum RecordKind : std::uint8_t {
    counted_only,
    message_entered,
    nts_message_entered,
    file_download,
    file_upload,
    handled_in_turn,
    record_kinds
};

/// The kind of a record by its type (row) and subtype (column); its qualifier then
/// tells an NTS message. Rows: any other type, mail, file, connect, exit and gateway.
struct KindTable {
    std::array<std::uint8_t, 256> row_of_type{};
    std::array<std::array<std::uint8_t, 256>, 4> kind{};
};

constexpr KindTable kind_table = [] {
    KindTable table{};
    table.row_of_type[static_cast<unsigned char>('M')] = 1;
    table.row_of_type[static_cast<unsigned char>('F')] = 2;
    for (char type : {'C', 'X', 'G'}) table.row_of_type[static_cast<unsigned char>(type)] = 3;
    table.kind[3].fill(handled_in_turn);
    table.kind[1][static_cast<unsigned char>('F')] = handled_in_turn;
    for (char subtype : {'C', 'M', 'S'}) {
        table.kind[1][static_cast<unsigned char>(subtype)] = message_entered;
    }
    table.kind[2][static_cast<unsigned char>('D')] = file_download;
    table.kind[2][static_cast<unsigned char>('U')] = file_upload;
    return table;
}();

/// The lines of one block taken the quick way, and those of them handled in turn.
struct QuickRun {
    static constexpr std::size_t most_lines = 64 * 1024 / 16 + 1;  // a usual line has 16 bytes or more
    std::array<char*, most_lines> handled{};
};

/// Takes the usual lines ahead in the reader's block in two passes: the first counts
/// every line by kind and notes those to be handled, the second hands these to their
/// handlers in turn. Each record counts and leaves its stamps as it would one at a
/// time; only records that touch nothing but counts are taken out of turn.
void read_usual_lines(LogState& state, LogLineReader& reader, QuickRun& run, std::ostream& out) {
    // The four counts in 16-bit lanes of one number: fewer lines than that in a block.
    static_assert(QuickRun::most_lines < 0x10000);
    static constexpr std::array<std::uint64_t, record_kinds> count_lanes = {
        0, 1, 1 | 1ull << 16, 1ull << 32, 1ull << 48, 0};
    std::uint64_t counts = 0;
    std::size_t handled = 0;
    Count lines = 0;
    char* first = nullptr;
    char* last = nullptr;
    reader.take_plain_lines(column_text, [&](char* line, std::size_t) {
        unsigned row = kind_table.row_of_type[static_cast<unsigned char>(line[column_type])];
        unsigned kind = kind_table.kind[row][static_cast<unsigned char>(line[column_subtype])];
        // Bitwise, not a second test: whether a message is NTS follows no pattern.
        const unsigned nts = line[column_qualifier] == 'T';
        kind += nts & static_cast<unsigned>(kind == message_entered);
        counts += count_lanes[kind];
        // Noted whatever the kind, kept only when it is handled: no branch to mispredict.
        run.handled[handled] = line;
        handled += kind == handled_in_turn;
        first = lines == 0 ? line : first;
        last = line;
        ++lines;
    });
    if (lines == 0) return;
    state.log_items += lines;
    auto lane = [counts](int i) { return static_cast<Count>((counts >> (16 * i)) & 0xffff); };
    state.messages_entered += lane(0);
    state.nts_messages += lane(1);
    state.downloads += lane(2);
    state.uploads += lane(3);

    char* last_handled = nullptr;
    for (std::size_t i = 0; i < handled; ++i) {
        char* line = run.handled[i];
        // The stamp of the record before, as its handler left it: only a system start
        // reads it. Before the first line of the run it is already in place.
        if (line[column_type] == 'C' && line[column_subtype] == 'I' && line != first) {
            // The line before ends in the NUL and LF just before this one, and starts
            // after the LF before those, or at the run's first line.
            const char* before = line - 2;
            while (before > first && before[-1] != '\n') --before;
            if (before == last_handled) {
                copy_stamp(state.previous_stamp, state.record_stamp);
            } else {
                copy_stamp(state.previous_stamp, before + column_stamp);
            }
        }
        state.record_type = line[column_type];
        copy_stamp(state.record_stamp, line + column_stamp);
        state.record_subtype = line[column_subtype];
        state.record_qualifier = line[column_qualifier];
        state.record_text = line + column_text;
        // Tests in place of the switch's jump: taken or not, they are guessed better.
        const char type = line[column_type];
        if (type == 'X') {
            handle_exit(state, out);
        } else if (type == 'C') {
            handle_connect(state, out);
        } else if (type == 'M') {
            handle_mail(state, out);
        } else {
            handle_gateway(state, out);
        }
        last_handled = line;
    }
    if (last != last_handled) {
        copy_stamp(state.record_stamp, last + column_stamp);
    }
    copy_stamp(state.previous_stamp, state.record_stamp);
}

/// Reads every record of the log, handling each in turn.
void read_records(LogState& state, LogLineReader& reader, std::ostream& out) {
    auto quick = state.listing_mode ? nullptr : std::make_unique<QuickRun>();
    bool first_line = true;
    for (;;) {
        // The report alone takes runs of usual lines the quick way, the first line
        // (which seeds the stamps) and every other line one at a time.
        if (quick && !first_line) read_usual_lines(state, reader, *quick, out);
        std::size_t n = 0;
        char* line = reader.read_line(state.line_buffer.data(), n);
        if (n == 0) break;
        split_line(state, line, n, reader.line_has_nul_or_cr());
        if (first_line) {
            first_line = false;
            copy_stamp(state.first_stamp, state.record_stamp);
            copy_stamp(state.previous_stamp, state.record_stamp);
            copy_stamp(state.connect_stamp, state.record_stamp);
            copy_stamp(state.exit_stamp, state.record_stamp);
            copy_stamp(state.forward_stamp, state.record_stamp);
            copy_stamp(state.gateway_stamp, state.record_stamp);
        }
        if (state.listing_mode) start_listing_line(state, out);
        ++state.log_items;
        dispatch(state, out);
        copy_stamp(state.previous_stamp, state.record_stamp);
    }
}

constexpr std::string_view usage_text =
    "Usage: logstat [-l] logfile\n"
    "Prints usage statistics from a BBS log: minutes down, offline, online, by\n"
    "sysop, by users, forwarding, idle and in the gateway; connects, links,\n"
    "uploads, downloads and probable crashes; connects and forwards by day and\n"
    "hour; forwards per destination. A first argument beginning with \"-\" lists\n"
    "every log record in words before the report.\n";

}  // namespace

void read_log(LogState& state, std::streambuf& source, std::ostream& out) {
    auto reader = std::make_unique<LogLineReader>(source);
    read_records(state, *reader, out);
}

std::error_code read_log(LogState& state, platform::DosFile& file, std::ostream& out) {
    auto reader = std::make_unique<LogLineReader>(file);
    read_records(state, *reader, out);
    return reader->error();
}

int run_logstat(const std::vector<std::string>& args, std::ostream& out) {
    if (platform::answer_help_or_version(args.size(), args.empty() ? "" : args[0], "logstat",
                                         usage_text, out))
        return exit_ok;
    auto state = std::make_unique<LogState>();
    std::size_t name_at = 0;
    if (!args.empty() && !args[0].empty() && args[0][0] == '-') {
        state->listing_mode = true;
        name_at = 1;
    }
    // A directory is never opened as a file, as on DOS.
    platform::DosFile file;
    if (name_at >= args.size() || !file.open(args[name_at], platform::FileMode::read_only)) {
        out << "File not found.\n";
        return exit_ok;
    }
    const std::string& file_name = args[name_at];

    if (std::error_code error = read_log(*state, file, out)) {
        // Part of a log is no report of it: the reason instead, and no report.
        print(out, "logstat: %s: %s\n", file_name.c_str(), error.message().c_str());
        return exit_failure;
    }

    if (state->listing_mode) out.put('\f');
    print(out, "\n     Log for %6.6s      ", state->station_call.data());
    print_date(out, "From %2.2s/%2.2s/%2.2s %4.4s ", state->first_stamp);
    print_date(out, " To %2.2s/%2.2s/%2.2s %4.4s\n", state->record_stamp);
    print(out, "     Data from file %s\n", file_name.c_str());
    print_report(*state, out);
    return exit_ok;
}

}  // namespace logstat
