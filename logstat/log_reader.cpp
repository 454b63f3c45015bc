// The log reader and main loop of logstat: the command line, cutting each line into a
// record, the line-by-line pass over the log, the listing prefix and the heading.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

#include "logstat/figures.h"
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

/// The lines of one block taken the quick way: where each ends, which of them change
/// the state of the BBS, and the records counted by type, subtype and whether the
/// qualifier is "T" (each cell holds fewer lines than a block has, and only those that
/// are added up are read, and emptied, after each block).
struct QuickRun {
    std::array<std::uint32_t, LogLineReader::most_plain_line_ends> ends{};
    /// Each line that changes the state: where it starts, and its number in the block
    /// times 2^16.
    std::array<std::uint32_t, LogLineReader::most_plain_line_ends> handled{};
    std::array<std::uint16_t, 2 << 16> tally{};
};
static_assert(LogLineReader::most_plain_line_ends < 0x10000 && LogLineReader::block_size <= 0x10000);

constexpr unsigned record_key(char type, char subtype) {
    return static_cast<unsigned>(static_cast<unsigned char>(type)) << 8 |
           static_cast<unsigned char>(subtype);
}

/// Whether a record of each type and subtype changes the state of the BBS: connects,
/// exits, the gateway and forwarding. Every other record of the report only counts.
constexpr std::array<std::uint8_t, 1 << 16> changes_state = [] {
    std::array<std::uint8_t, 1 << 16> changes{};
    for (unsigned subtype = 0; subtype < 256; ++subtype) {
        for (char type : {'C', 'X', 'G'}) changes[record_key(type, static_cast<char>(subtype))] = 1;
    }
    changes[record_key('M', 'F')] = 1;
    return changes;
}();

/// True when the day or the time of day of a stamp may hold a blank, which the time
/// routines rewrite in place (now and then it says so of a stamp that holds none).
bool may_hold_blank(const char* stamp) {
    std::uint64_t eight = 0;  // month, day and time of day
    std::memcpy(&eight, stamp + stamp_month, sizeof eight);
    const std::uint64_t x = eight ^ 0x2020202020202020u;  // a blank becomes a zero byte
    const std::uint64_t zero = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
    // The six bytes of day and time of day, past the month's two.
    constexpr std::uint64_t day_and_clock =
        std::endian::native == std::endian::little ? 0xffffffffffff0000u : 0x0000ffffffffffffu;
    return (zero & day_and_clock) != 0;
}

/// A stamp with no blank in its day and time of day, read once: its time of day as
/// clock_minutes gives it and its day's two characters.
struct Clock {
    const char* stamp;
    int minutes;
    std::uint16_t day;
};

Clock clock_of(const char* stamp) {
    auto digit = [stamp](std::size_t i) { return static_cast<unsigned char>(stamp[i]) - '0'; };
    Clock clock{stamp, 0, 0};
    clock.minutes = static_cast<std::int16_t>((digit(stamp_clock) * 10 + digit(stamp_clock + 1)) * 60 +
                                              digit(stamp_clock + 2) * 10 + digit(stamp_clock + 3));
    std::memcpy(&clock.day, stamp + stamp_day, sizeof clock.day);
    return clock;
}

int minutes_from(const Clock& from, const Clock& to) {
    return minutes_apart(from.minutes, to.minutes, from.day == to.day);
}

/// Adds 1 to the cell of the stamp's day and hour (no blank in them), as count_in_table.
void count_at(HourTable& table, const char* stamp) {
    auto digit = [stamp](std::size_t i) { return static_cast<unsigned char>(stamp[i]) - '0'; };
    const int day = digit(stamp_day) * 10 + digit(stamp_day + 1);
    const int hour = digit(stamp_hour) * 10 + digit(stamp_hour + 1);
    if (day >= 1 && day <= table_days && hour >= 0 && hour < table_hours) {
        ++table[static_cast<std::size_t>(day - 1)][static_cast<std::size_t>(hour)];
    }
}

/// Takes the usual lines ahead in the reader's block, for the report alone, in two
/// passes: the first finds where they end and counts each by kind, the second follows
/// the state of the BBS through those that change it. Each record counts as it would
/// one at a time; only records that touch nothing but counts are taken out of turn.
/// A record that changes the state and whose day or time of day holds a blank (or a
/// system start just after such a stamp) is left to the slow way with every line
/// after it, and so is the whole block while a stamp of the state holds one.
void read_usual_lines(LogState& state, LogLineReader& reader, QuickRun& run) {
    for (const Stamp* stamp : {&state.previous_stamp, &state.connect_stamp, &state.exit_stamp,
                               &state.forward_stamp, &state.gateway_stamp}) {
        if (may_hold_blank(stamp->data())) return;
    }
    std::size_t found = 0;
    const std::uint32_t* const ends = reader.plain_line_ends(run.ends.data(), found);
    char* const block = reader.block();
    const std::size_t first = reader.position();
    auto start_of = [&](std::size_t i) { return i == 0 ? first : ends[i - 1] + std::size_t{1}; };

    // First pass: the lines of 14 to 254 characters, counted.
    std::size_t lines = 0;
    std::size_t handled = 0;
    for (std::size_t start = first; lines < found; ++lines) {
        const std::size_t end = ends[lines];
        const char* line = block + start;
        const std::size_t k = end - 1 - start;
        if (k - column_text >= LogLineReader::line_limit - column_text) break;  // never in a usual log
        const unsigned key = record_key(line[column_type], line[column_subtype]);
        ++run.tally[key << 1 | unsigned{line[column_qualifier] == 'T'}];
        // Noted whatever the record, kept only when it changes the state.
        run.handled[handled] = static_cast<std::uint32_t>(start | lines << 16);
        handled += changes_state[key];
        start = end + 1;
    }
    // Second pass: the state, kept in locals for the block (the blank before a
    // forward belongs to the listing alone).
    Clock connect = clock_of(state.connect_stamp.data());
    Clock exit = clock_of(state.exit_stamp.data());
    Clock forward = clock_of(state.forward_stamp.data());
    Clock gateway = clock_of(state.gateway_stamp.data());
    bool in_connection = state.in_connection;
    bool user_connection = state.user_connection;
    bool clean_exit = state.clean_exit;
    Minutes offline = 0, down = 0, idle = 0, user = 0, sysop = 0;
    Minutes connected_forward = 0, idle_forward = 0, gateway_minutes = 0;
    Count crashes = 0;
    for (std::size_t h = 0; h < handled; ++h) {
        const std::size_t i = run.handled[h] >> 16;
        char* const line = block + (run.handled[h] & 0xffffu);
        const char subtype = line[column_subtype];
        // A blank in a stamp that the time routines read (this record's, or for a system
        // start the one before) goes the slow way, which rewrites it in place: from this
        // line on, nothing is taken here, and the lines are not counted after all.
        if (may_hold_blank(line + column_stamp) ||
            (line[column_type] == 'C' && subtype == 'I' &&
             may_hold_blank(i == 0 ? state.previous_stamp.data() : block + start_of(i - 1) + column_stamp))) {
            for (std::size_t j = i; j < lines; ++j) {
                const char* other = block + start_of(j);
                --run.tally[record_key(other[column_type], other[column_subtype]) << 1 |
                            unsigned{other[column_qualifier] == 'T'}];
            }
            lines = i;
            break;
        }
        const Clock now = clock_of(line + column_stamp);
        switch (line[column_type]) {
            case 'X': {
                in_connection = false;
                clean_exit = subtype == 'Q';
                exit = now;
                const int m = minutes_from(connect, exit);
                // Chosen rather than branched on: the kind of connection varies.
                (user_connection ? user : sysop) += m;
                break;
            }
            case 'C':
                in_connection = true;
                connect = now;
                if (subtype == 'I') {
                    // A system start: after an exit from the program the time since
                    // counts as offline, otherwise the system went down without one
                    // (a probable crash), from the record just before this start.
                    user_connection = false;
                    if (clean_exit) {
                        offline += minutes_from(exit, connect);
                    } else {
                        ++crashes;
                        exit = i == 0 ? clock_of(state.previous_stamp.data())
                                      : clock_of(block + start_of(i - 1) + column_stamp);
                        clean_exit = true;
                        down += minutes_from(exit, connect);
                    }
                } else if (subtype != 'L') {  // a link keeps the kind of connection it joins
                    if (subtype == 'S') {
                        user_connection = false;
                        const std::size_t length = ends[i] - 1 - start_of(i) - column_text;
                        for (std::size_t c = 0; c < state.station_call.size(); ++c) {
                            state.station_call[c] = c < length ? line[column_text + c] : '\0';
                        }
                    } else {
                        user_connection = true;
                        count_at(state.connect_table, now.stamp);
                    }
                    idle += minutes_from(exit, connect);
                }
                break;
            case 'G':
                if (subtype == 'E') gateway_minutes += minutes_from(gateway, now);
                gateway = now;
                break;
            default:  // forwarding
                switch (line[column_qualifier]) {
                    case 'S': forward = now; break;
                    case 'E': {
                        const int m = minutes_from(forward, now);
                        (in_connection ? connected_forward : idle_forward) += m;
                        break;
                    }
                    case 'R': break;
                    default:
                        count_at(state.forward_table, now.stamp);
                        // The text ends at its CR.
                        count_destination(state, destination_key({line + column_text,
                                                                  ends[i] - 1 - start_of(i) - column_text}));
                        break;
                }
                break;
        }
    }
    if (lines == 0) return;
    state.log_items += static_cast<Count>(lines);
    auto take = [&run](char type, char subtype, unsigned nts) {
        std::uint16_t& cell = run.tally[record_key(type, subtype) << 1 | nts];
        const Count count = cell;
        cell = 0;
        return count;
    };
    for (char subtype : {'C', 'M', 'S'}) {  // the mail records that enter a message
        const Count nts = take('M', subtype, 1);
        state.nts_messages += nts;
        state.messages_entered += nts + take('M', subtype, 0);
    }
    state.downloads += take('F', 'D', 0) + take('F', 'D', 1);
    state.uploads += take('F', 'U', 0) + take('F', 'U', 1);
    // The uses by the sysop (system starts and the console), links and gateway starts.
    state.sysop_uses += take('C', 'I', 0) + take('C', 'I', 1) + take('C', 'S', 0) + take('C', 'S', 1);
    state.links += take('C', 'L', 0) + take('C', 'L', 1);
    state.gateway_uses += take('G', 'S', 0) + take('G', 'S', 1);

    auto keep = [](Stamp& stamp, const Clock& clock) {
        if (clock.stamp != stamp.data()) copy_stamp(stamp, clock.stamp);
    };
    keep(state.connect_stamp, connect);
    keep(state.exit_stamp, exit);
    keep(state.forward_stamp, forward);
    keep(state.gateway_stamp, gateway);
    state.in_connection = in_connection;
    state.user_connection = user_connection;
    state.clean_exit = clean_exit;
    state.offline_minutes += offline;
    state.down_minutes += down;
    state.idle_minutes += idle;
    state.user_minutes += user;
    state.sysop_minutes += sysop;
    state.connected_forward_minutes += connected_forward;
    state.idle_forward_minutes += idle_forward;
    state.gateway_minutes += gateway_minutes;
    state.crashes += crashes;
    // The last line's stamp, as the next record finds it.
    copy_stamp(state.record_stamp, block + start_of(lines - 1) + column_stamp);
    copy_stamp(state.previous_stamp, state.record_stamp);
    reader.skip_to(ends[lines - 1] + std::size_t{1});
}

/// Reads every record of the log, handling each in turn.
void read_records(LogState& state, LogLineReader& reader, std::ostream& out) {
    auto quick = state.listing_mode ? nullptr : std::make_unique<QuickRun>();
    bool first_line = true;
    for (;;) {
        // The report alone takes runs of usual lines the quick way, the first line
        // (which seeds the stamps) and every other line one at a time.
        if (quick && !first_line) read_usual_lines(state, reader, *quick);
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
    "       logstat --json logfile\n"
    "       logstat --html logfile\n"
    "Prints usage statistics from a BBS log: minutes down, offline, online, by\n"
    "sysop, by users, forwarding, idle and in the gateway; connects, links,\n"
    "uploads, downloads and probable crashes; connects and forwards by day and\n"
    "hour; forwards per destination. A first argument beginning with \"-\" lists\n"
    "every log record in words before the report. --json writes the report as one\n"
    "JSON document, --html as one web page (no script, nothing fetched).\n";

/// How the report is written.
enum class ReportForm { text, json, html };

}  // namespace

void read_log(LogState& state, std::streambuf& source, std::ostream& out) {
    auto reader = std::make_unique<LogLineReader>(source);
    read_records(state, *reader, out);
}

std::error_code read_log(LogState& state, platform::DosFile& file, std::ostream& out) {
    // The report alone reads ahead: the listing's time goes to printing.
    auto reader = std::make_unique<LogLineReader>(file, !state.listing_mode);
    read_records(state, *reader, out);
    return reader->error();
}

int run_logstat(const std::vector<std::string>& args, std::ostream& out) {
    if (platform::answer_help_or_version(args.size(), args.empty() ? "" : args[0], "logstat",
                                         usage_text, out))
        return exit_ok;
    auto state = std::make_unique<LogState>();
    std::size_t name_at = 0;
    ReportForm form = ReportForm::text;
    if (!args.empty() && (args[0] == "--json" || args[0] == "--html")) {
        form = args[0] == "--json" ? ReportForm::json : ReportForm::html;
        name_at = 1;
    } else if (!args.empty() && !args[0].empty() && args[0][0] == '-') {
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

    const ReportFigures figures = report_figures(*state, file_name);
    switch (form) {
        case ReportForm::json: write_json(figures, out); break;
        case ReportForm::html: write_html(figures, out); break;
        case ReportForm::text:
            if (state->listing_mode) out.put('\f');
            print_heading(figures, out);
            print_report(figures, out);
            break;
    }
    return exit_ok;
}

}  // namespace logstat
