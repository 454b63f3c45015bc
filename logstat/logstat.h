// logstat: usage statistics from the BBS log. The state of one run, the time
// routines, the record handlers, the report and the run function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dos_file.h"

namespace logstat {

/// A time stamp YYMMDDHHMM, ten characters, not NUL-terminated.
using Stamp = std::array<char, 10>;
/// Every count: wide enough that no real log makes one wrap.
using Count = std::int64_t;
/// Every minute total.
using Minutes = std::int64_t;

/// Positions within a stamp.
constexpr std::size_t stamp_year = 0;
constexpr std::size_t stamp_month = 2;
constexpr std::size_t stamp_day = 4;
constexpr std::size_t stamp_hour = 6;
constexpr std::size_t stamp_clock = 6;  ///< HHMM

/// Columns of a log record.
constexpr std::size_t column_type = 0;
constexpr std::size_t column_stamp = 1;
constexpr std::size_t column_subtype = 11;
constexpr std::size_t column_qualifier = 12;
constexpr std::size_t column_text = 14;

/// The line buffer holds at most 255 characters and a NUL, as the DOS fgets did.
constexpr std::size_t line_buffer_size = 256;

constexpr int table_days = 31;
constexpr int table_hours = 24;
/// Counts by day of month (row = day - 1) and hour of day (column).
using HourTable = std::array<std::array<Count, table_hours>, table_days>;

/// Length of a destination name and of the station call.
constexpr std::size_t destination_name_size = 9;
constexpr std::size_t station_call_size = 6;

/// One forward destination: its name, blank-padded, and the messages forwarded to it.
struct DestinationNode {
    std::array<char, destination_name_size> name{};
    Count count = 0;
};

/// Everything one run of logstat knows: the current record, the stamps, the
/// connection flags, the minute totals, the counts, the hour tables and the
/// destinations.
struct LogState {
    // The current record. A line that lies whole in the reader's block is cut up
    // where it lies; any other is put together here first.
    std::array<char, line_buffer_size> line_buffer{};
    char record_type = 0;
    Stamp record_stamp{};
    char record_subtype = 0;
    char record_qualifier = 0;
    const char* record_text = "";  ///< NUL-terminated, inside the current line or empty

    bool listing_mode = false;
    Count log_items = 0;
    Stamp first_stamp{};
    std::array<char, station_call_size> station_call{};  ///< NUL-padded

    // Copies of stamps, seeded from the first record.
    Stamp previous_stamp{};
    Stamp connect_stamp{};
    Stamp exit_stamp{};
    Stamp forward_stamp{};
    Stamp gateway_stamp{};

    bool in_connection = false;
    bool user_connection = false;
    bool clean_exit = true;
    bool blank_before_forward = false;

    Minutes offline_minutes = 0;
    Minutes down_minutes = 0;
    Minutes idle_minutes = 0;
    Minutes user_minutes = 0;
    Minutes sysop_minutes = 0;
    Minutes connected_forward_minutes = 0;
    Minutes idle_forward_minutes = 0;
    Minutes gateway_minutes = 0;

    Count sysop_uses = 0;
    Count links = 0;
    Count crashes = 0;
    Count messages_entered = 0;
    Count nts_messages = 0;
    Count uploads = 0;
    Count downloads = 0;
    Count gateway_uses = 0;

    HourTable connect_table{};
    HourTable forward_table{};

    /// The destinations in the order they were first seen; the report lists them
    /// from the most recent back to the earliest.
    std::vector<DestinationNode> destination_list;
    /// Finds a destination by name: an open-addressed table, its size a power of two,
    /// of positions in destination_list plus one (0 marks an empty slot).
    std::vector<std::uint32_t> destination_slots;
};

// Time routines: the only arithmetic on stamps.

/// The two characters at p as a number; a blank in either is first rewritten to
/// "0" in place. No check that they are digits. Returns a 16-bit signed value.
inline std::int16_t two_digit_value(char* p) {
    // The blank becomes "0" in the stamp itself and stays so from then on.
    if (p[0] == ' ') p[0] = '0';
    if (p[1] == ' ') p[1] = '0';
    int tens = static_cast<unsigned char>(p[0]) - '0';
    int ones = static_cast<unsigned char>(p[1]) - '0';
    return static_cast<std::int16_t>(tens * 10 + ones);
}

/// Minutes since midnight of the HHMM characters at p (blanks rewritten to "0").
inline std::int16_t clock_minutes(char* p) {
    // One test for a blank among the four characters: stamps rarely hold one, and
    // a test per character was a good part of the time spent on each record.
    std::uint32_t four = 0;
    std::memcpy(&four, p, sizeof four);
    std::uint32_t blanks_cleared = four ^ 0x20202020u;  // a blank becomes a zero byte
    if (((blanks_cleared - 0x01010101u) & ~blanks_cleared & 0x80808080u) != 0) {
        int hours = two_digit_value(p);
        int minutes = two_digit_value(p + 2);
        return static_cast<std::int16_t>(hours * 60 + minutes);
    }
    auto digit = [p](std::size_t i) { return static_cast<unsigned char>(p[i]) - '0'; };
    int hours = digit(0) * 10 + digit(1);
    int minutes = digit(2) * 10 + digit(3);
    return static_cast<std::int16_t>(hours * 60 + minutes);
}

/// Minutes from the time of day earlier to later (each as clock_minutes gives it):
/// a clock that went back within one day counts as no time, otherwise the interval
/// crossed midnight once.
inline std::int16_t minutes_apart(int earlier, int later, bool same_day) {
    auto d = static_cast<std::int16_t>(later - earlier);
    if (d >= 0) return d;
    if (same_day) return 0;
    return static_cast<std::int16_t>(d + 1440);
}

/// Minutes from one stamp to another, by time of day only: a clock that went back
/// within one day counts as no time, otherwise the interval crossed midnight once.
/// Year, month and whole days are never looked at.
inline std::int16_t minutes_between(Stamp& from, Stamp& to) {
    int later = clock_minutes(to.data() + stamp_clock);
    int earlier = clock_minutes(from.data() + stamp_clock);
    return minutes_apart(earlier, later,
                         from[stamp_day] == to[stamp_day] && from[stamp_day + 1] == to[stamp_day + 1]);
}

/// Copies a stamp (10 characters at from). Always in the same two pieces, the first two
/// characters and the last eight, so that the HHMM and day that the time routines read
/// just after a copy lie within one piece: the processor then hands a read the bytes
/// of the piece just written instead of waiting for them to reach memory.
inline void copy_stamp(Stamp& to, const char* from) {
    std::memcpy(to.data() + 2, from + 2, 8);
    std::memcpy(to.data(), from, 2);
}
inline void copy_stamp(Stamp& to, const Stamp& from) { copy_stamp(to, from.data()); }

// The main loop's parts.

/// Cuts a line of n characters into the current record's fields; record_text is left
/// pointing into the line. Positions past the line's end (its line end or a NUL byte)
/// read as blanks. The line must end in LF or be followed by a writable byte.
/// has_nul_or_cr false says that it holds neither a NUL byte nor a CR, sparing the search.
void split_line(LogState& state, char* line, std::size_t n, bool has_nul_or_cr = true);
/// Reads every record from source (DOS text): cuts it up, counts it, prints its
/// listing prefix in listing mode and hands it to its handler.
void read_log(LogState& state, std::streambuf& source, std::ostream& out);
/// The same from an open file. Returns the reason when a read failed before the end
/// of the file (the records before it have been handled), else no error.
std::error_code read_log(LogState& state, platform::DosFile& file, std::ostream& out);
/// Adds 1 to the cell of the current record's day and hour; a day outside 1 to 31 or
/// an hour outside 0 to 23 counts nowhere.
void count_in_table(LogState& state, HourTable& table);

// Record handlers: accounting first, then, in listing mode, the rest of the line.

void handle_connect(LogState& state, std::ostream& out);
void handle_exit(LogState& state, std::ostream& out);
void handle_mail(LogState& state, std::ostream& out);
void handle_file(LogState& state, std::ostream& out);
void handle_gateway(LogState& state, std::ostream& out);
/// Counts one forwarded message in forward_table and under its destination.
void tally_forward(LogState& state);
/// Counts one forwarded message under the destination named key.
void count_destination(LogState& state, const std::array<char, destination_name_size>& key);
/// The destination key of a forwarding record's text: after the first word and a
/// blank, two characters skipped, then up to 9 characters to the next blank,
/// blank-padded.
std::array<char, destination_name_size> destination_key(std::string_view text);

// The report.

/// value / base * 100, or 0.0 when the base is 0.
double percent(double value, double base);
// The report's figures and the ways of writing them: logstat/figures.h.

/// Exit statuses: 0 for a report of the whole log ("File not found." included); 1 when
/// the log failed while being read or the output could not be written.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;

/// Runs logstat with the command-line arguments (without the program name),
/// writing everything to out: the report as text, or, when the first argument is
/// exactly "--json" or "--html", as JSON or as a web page. Returns the exit status.
int run_logstat(const std::vector<std::string>& args, std::ostream& out);

}  // namespace logstat
