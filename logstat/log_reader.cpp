// The log reader and main loop of logstat: the log's bytes taken block by block, each
// line cut into a record and handed to the accounting, the command line and the heading.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

#include "logstat/accounting.h"
#include "logstat/figures.h"
#include "logstat/log_lines.h"
#include "logstat/logstat.h"
#include "logstat/print.h"
#include "platform/help_version.h"

namespace logstat {

namespace {

/// The most 64-byte steps looked at for one run of plain lines: a block's worth. After
/// an odd line the search starts at a few steps and doubles, so that a log of odd
/// lines is not searched far ahead of each.
constexpr std::size_t most_steps = LogReading::block_size / 64;
constexpr std::size_t fewest_steps = 4;

}  // namespace

Record split_line(char* line, std::size_t n, bool has_nul_or_cr, char* short_line) {
    if (const void* nul = has_nul_or_cr ? std::memchr(line, '\0', n) : nullptr) {
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
    }
    if (n < column_text) {
        std::memcpy(short_line, line, n);
        std::memset(short_line + n, ' ', column_text - n);
        line = short_line;
    }
    std::size_t text_length = n > column_text ? n - column_text : 0;
    // A lone CR that the DOS reader kept.
    if (const void* cr = has_nul_or_cr ? std::memchr(line + column_text, '\r', text_length) : nullptr) {
        text_length = static_cast<std::size_t>(static_cast<const char*>(cr) - (line + column_text));
    }
    return {line[column_type], line[column_subtype], line[column_qualifier], line + column_stamp,
            line + column_text, text_length};
}

struct LogReading::Parts {
    Parts(LogState& s, std::ostream& out) : state(s), listing(out) {}

    LogState& state;
    ListingOut listing;
    /// Records counted by kind and qualifier "T" (tally_cell); added to the counts at the end.
    std::array<Count, tally_size> tally{};

    /// Room for a line left over from the block before (at most 255 characters and a
    /// CR), then for the block.
    static constexpr std::size_t carry = 256;
    std::array<char, carry + block_size> bytes{};
    char* const data = bytes.data();
    /// The next line starts at pos; the bytes end at end.
    std::size_t pos = 0;
    std::size_t end = 0;
    bool ended = false;
    bool first_line = true;
    std::size_t steps = fewest_steps;

    /// A run of plain lines: where each ends, and which of them change the state.
    std::array<std::uint32_t, most_plain_line_ends(most_steps)> ends{};
    std::array<std::uint32_t, most_plain_line_ends(most_steps)> handled{};
    /// A line taken one at a time that is too short for its fields, filled out with blanks.
    std::array<char, 16> short_line{};

    /// Counts a record, lists it in listing mode and hands it to its handler.
    template <bool listing_mode>
    void take_record(Run& run, const Record& r, const char* previous_stamp) {
        ++tally[tally_cell(kind_of(r.type, r.subtype), r.qualifier)];
        if constexpr (listing_mode) start_listing_line(listing, run, r);
        const int m = handle_record(run, state, r, previous_stamp);
        if constexpr (listing_mode) finish_listing_line(listing, r, m);
    }

    /// The last record handled (its stamp as the handling left it) is the one before
    /// the next.
    void note_last(const Record& r) {
        copy_stamp(state.previous_stamp, r.stamp);
        state.record_type = r.type;
        state.record_subtype = r.subtype;
        state.record_qualifier = r.qualifier;
    }

    template <bool listing_mode>
    std::size_t take_plain_lines(Run& run);
    template <bool listing_mode>
    void take_lines(Run& run, bool more);
    void count_records();
};

/// Takes the plain lines ahead of pos of 14 to 254 characters, the usual record.
/// In listing mode each in turn; for the report in two passes: the first counts them
/// and notes those that change the state, the second hands these to their handlers.
/// Returns how many were taken.
template <bool listing_mode>
std::size_t LogReading::Parts::take_plain_lines(Run& state_of_run) {
    // The state in locals for the run of lines: no store into memory for each record.
    Run run = state_of_run;
    const std::size_t found = find_plain_line_ends(data, pos, end - 65, steps, ends.data());
    const std::size_t first = pos;
    auto start_of = [&](std::size_t i) { return i == 0 ? first : ends[i - 1] + std::size_t{1}; };
    auto record_at = [&](std::size_t start, std::size_t length) {
        char* line = data + start;
        return Record{line[column_type], line[column_subtype], line[column_qualifier], line + column_stamp,
                      line + column_text, length - column_text};
    };
    // The characters of a line without its CR LF.
    auto length_of = [](std::size_t start, std::size_t lf) { return lf - 1 - start; };

    std::size_t lines = 0;
    if constexpr (listing_mode) {
        for (std::size_t start = first; lines < found; ++lines) {
            const std::size_t length = length_of(start, ends[lines]);
            if (length - column_text >= line_limit - column_text) break;  // never in a usual log
            const Record r = record_at(start, length);
            take_record<true>(run, r, lines == 0 ? state.previous_stamp.data() : data + start_of(lines - 1) + column_stamp);
            start = ends[lines] + 1;
        }
    } else {
        std::size_t changing = 0;
        for (std::size_t start = first; lines < found; ++lines) {
            const char* line = data + start;
            const std::size_t length = length_of(start, ends[lines]);
            if (length - column_text >= line_limit - column_text) break;  // never in a usual log
            const unsigned kind = kind_of(line[column_type], line[column_subtype]);
            ++tally[tally_cell(kind, line[column_qualifier])];
            // Noted whatever the record, kept only when it changes the state.
            handled[changing] = static_cast<std::uint32_t>(lines);
            changing += changes_state[kind];
            start = ends[lines] + 1;
        }
        for (std::size_t h = 0; h < changing; ++h) {
            const std::size_t i = handled[h];
            const std::size_t start = start_of(i);
            const Record r = record_at(start, length_of(start, ends[i]));
            handle_record(run, state, r, i == 0 ? state.previous_stamp.data() : data + start_of(i - 1) + column_stamp);
        }
    }
    state_of_run = run;
    if (lines == 0) return 0;
    state.log_items += static_cast<Count>(lines);
    const std::size_t last = start_of(lines - 1);
    note_last(record_at(last, length_of(last, ends[lines - 1])));
    pos = ends[lines - 1] + 1;
    if (lines == found) steps = std::min(steps * 2, most_steps);
    return lines;
}

/// Takes every line that the bytes so far complete: runs of plain lines the quick way,
/// every other line (the first, one that is short, long, holds a NUL, a lone CR or a
/// Ctrl-Z, or reaches the end of the bytes) one at a time.
template <bool listing_mode>
void LogReading::Parts::take_lines(Run& run, bool more) {
    for (;;) {
        if (!first_line && pos + 65 <= end) {
            if (take_plain_lines<listing_mode>(run) != 0) continue;
            steps = fewest_steps;  // an odd line ahead: look a short way past it first
        }
        Line line;
        const LineTaken taken = take_line(data, pos, end, more, line);
        if (taken == LineTaken::needs_more) return;
        if (taken == LineTaken::data_ended) {
            ended = true;
            return;
        }
        const Record r = split_line(data + line.start, line.length, line.kept_nul_or_cr, short_line.data());
        if (first_line) {
            // The first record seeds the stamps, and is then handled like every other.
            first_line = false;
            copy_stamp(state.first_stamp, r.stamp);
            copy_stamp(state.previous_stamp, r.stamp);
            run.connect_stamp = run.exit_stamp = run.forward_stamp = run.gateway_stamp = clock_of(r.stamp);
        }
        ++state.log_items;
        take_record<listing_mode>(run, r, state.previous_stamp.data());
        note_last(r);
        if (line.ctrl_z_met) {
            ended = true;
            return;
        }
    }
}

void LogReading::Parts::count_records() {
    for (const CountRule& rule : count_rules) {
        const unsigned kind = kind_of(rule.type, rule.subtype);
        Count& plain = tally[tally_cell(kind, ' ')];
        Count& nts = tally[tally_cell(kind, 'T')];
        state.*rule.count += plain + nts;
        if (rule.nts_too) state.nts_messages += nts;
        plain = 0;
        nts = 0;
    }
}

LogReading::LogReading(LogState& state, std::ostream& out) : parts_(std::make_unique<Parts>(state, out)) {}

LogReading::~LogReading() = default;

std::span<char> LogReading::room() { return {parts_->data + parts_->end, block_size}; }

bool LogReading::take(std::size_t n) {
    Parts& p = *parts_;
    if (p.ended) return false;
    p.end += n;
    // The state in locals while the lines are taken.
    Run run = run_of(p.state);
    if (p.state.listing_mode) {
        p.take_lines<true>(run, n != 0);
    } else {
        p.take_lines<false>(run, n != 0);
    }
    give_back(run, p.state);
    if (n == 0) p.ended = true;
    if (p.ended) return false;
    // The line not yet whole goes to the front, ahead of the next block.
    std::memmove(p.data, p.data + p.pos, p.end - p.pos);
    p.end -= p.pos;
    p.pos = 0;
    return true;
}

void LogReading::finish() {
    Parts& p = *parts_;
    p.count_records();
    p.state.record_stamp = p.state.previous_stamp;
    p.listing.flush();
}

std::error_code read_log(LogState& state, platform::DosFile& file, std::ostream& out) {
    auto reading = std::make_unique<LogReading>(state, out);
    std::error_code error;
    for (;;) {
        const std::span<char> room = reading->room();
        std::ptrdiff_t got = file.read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(room.data()), room.size()));
        // A read that fails ends the data, and is told.
        if (got < 0) {
            error = file.error();
            got = 0;
        }
        if (!reading->take(static_cast<std::size_t>(got))) break;
    }
    reading->finish();
    return error;
}

namespace {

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

void print_results(LogState& state, const std::string& file_name, std::ostream& out) {
    const ReportFigures figures = report_figures(state, file_name);
    if (state.listing_mode) out.put('\f');
    print_heading(figures, out);
    print_report(figures, out);
}

int run_logstat(const std::vector<std::string>& args, std::ostream& out) {
    if (platform::answer_help_or_version(args.size(), args.empty() ? "" : args[0], "logstat", usage_text, out))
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

    switch (form) {
        case ReportForm::json: write_json(report_figures(*state, file_name), out); break;
        case ReportForm::html: write_html(report_figures(*state, file_name), out); break;
        case ReportForm::text: print_results(*state, file_name, out); break;
    }
    return exit_ok;
}

}  // namespace logstat
