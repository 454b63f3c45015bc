// The log reader and main loop of logstat: the command line, cutting each line into a
// record, the line-by-line pass over the log, the listing prefix and the heading.
#include <cstring>
#include <filesystem>
#include <fstream>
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
        std::memcpy(state.record_stamp.data(), line + column_stamp, state.record_stamp.size());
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
        std::memcpy(state.record_stamp.data(), line + column_stamp, state.record_stamp.size());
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

/// Reads every record of the log, handling each in turn.
void read_records(LogState& state, LogLineReader& reader, std::ostream& out) {
    bool first_line = true;
    for (;;) {
        std::size_t n = 0;
        char* line = reader.read_line(state.line_buffer.data(), n);
        if (n == 0) break;
        split_line(state, line, n, reader.line_has_nul_or_cr());
        if (first_line) {
            first_line = false;
            state.first_stamp = state.record_stamp;
            state.previous_stamp = state.record_stamp;
            state.connect_stamp = state.record_stamp;
            state.exit_stamp = state.record_stamp;
            state.forward_stamp = state.record_stamp;
            state.gateway_stamp = state.record_stamp;
        }
        if (state.listing_mode) start_listing_line(state, out);
        ++state.log_items;
        dispatch(state, out);
        state.previous_stamp = state.record_stamp;
    }
}

bool is_directory(const std::string& name) {
    std::error_code ignored;
    return std::filesystem::is_directory(name, ignored);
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
    std::filebuf file;
    // DOS could not open a directory as a file; Linux can, so look first.
    if (name_at >= args.size() || is_directory(args[name_at]) ||
        file.open(args[name_at], std::ios::in | std::ios::binary) == nullptr) {
        out << "File not found.\n";
        return exit_ok;
    }
    const std::string& file_name = args[name_at];

    {
        read_log(*state, file, out);
    }
    file.close();

    if (state->listing_mode) out.put('\f');
    print(out, "\n     Log for %6.6s      ", state->station_call.data());
    print_date(out, "From %2.2s/%2.2s/%2.2s %4.4s ", state->first_stamp);
    print_date(out, " To %2.2s/%2.2s/%2.2s %4.4s\n", state->record_stamp);
    print(out, "     Data from file %s\n", file_name.c_str());
    print_report(*state, out);
    return exit_ok;
}

}  // namespace logstat
