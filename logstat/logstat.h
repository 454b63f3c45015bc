// logstat: usage statistics from the BBS log. The state of one run, the time
// routines, the reading of the log, the report and the run function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <span>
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

/// A stamp as the time routines read it, read once: its time of day in minutes (as
/// minutes_of_day gives it) and its day of month, a blank in either read as "0".
struct Clock {
    std::int16_t minutes = 0;
    /// The day's two characters, a blank as "0": two days are the same when these are.
    std::array<char, 2> day{};
    bool operator==(const Clock&) const = default;
};

/// Everything one run of logstat knows: the last record, the stamps, the connection
/// flags, the minute totals, the counts, the hour tables and the destinations.
struct LogState {
    // The last record read (its stamp as its handling left it).
    char record_type = 0;
    Stamp record_stamp{};
    char record_subtype = 0;
    char record_qualifier = 0;

    bool listing_mode = false;
    Count log_items = 0;
    Stamp first_stamp{};
    std::array<char, station_call_size> station_call{};  ///< NUL-padded

    // The stamp of the record before, and the stamps that measure time, seeded from
    // the first record.
    Stamp previous_stamp{};
    Clock connect_stamp{};
    Clock exit_stamp{};
    Clock forward_stamp{};
    Clock gateway_stamp{};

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

/// The value of each character as a digit, a blank read as "0" (no check that it is a
/// digit): looked up, for a stamp is read at every record that changes the state.
constexpr std::array<std::int16_t, 256> digit_values = [] {
    std::array<std::int16_t, 256> values{};
    for (int c = 0; c < 256; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int16_t>((c == ' ' ? '0' : c) - '0');
    return values;
}();

/// The value of a digit character, a blank read as "0" (no check that it is a digit).
inline int digit_value(char c) { return digit_values[static_cast<unsigned char>(c)]; }

/// Minutes since midnight of the four HHMM characters at p, a blank read as "0"
/// (16-bit arithmetic, as two_digit_value's); nothing is written.
inline std::int16_t minutes_of_day(const char* p) {
    int hours = digit_value(p[0]) * 10 + digit_value(p[1]);
    int minutes = digit_value(p[2]) * 10 + digit_value(p[3]);
    return static_cast<std::int16_t>(hours * 60 + minutes);
}

/// Minutes since midnight of the HHMM characters at p, as minutes_of_day, each blank
/// first rewritten to "0" in place.
inline std::int16_t clock_minutes(char* p) {
    int hours = two_digit_value(p);
    int minutes = two_digit_value(p + 2);
    return static_cast<std::int16_t>(hours * 60 + minutes);
}

/// The clock of the ten characters of a stamp at p; nothing is written.
inline Clock clock_of(const char* stamp) {
    Clock clock;
    clock.minutes = minutes_of_day(stamp + stamp_clock);
    // A blank in a day and a "0" make the same day.
    clock.day[0] = stamp[stamp_day] == ' ' ? '0' : stamp[stamp_day];
    clock.day[1] = stamp[stamp_day + 1] == ' ' ? '0' : stamp[stamp_day + 1];
    return clock;
}

/// Minutes from one stamp to another, by time of day only: a clock that went back
/// within one day counts as no time, otherwise the interval crossed midnight once.
/// Year, month and whole days are never looked at.
inline std::int16_t minutes_between(const Clock& from, const Clock& to) {
    auto d = static_cast<std::int16_t>(to.minutes - from.minutes);
    if (d >= 0) return d;
    if (from.day == to.day) return 0;
    return static_cast<std::int16_t>(d + 1440);
}

/// Copies a stamp (10 characters at from).
inline void copy_stamp(Stamp& to, const char* from) { std::memcpy(to.data(), from, to.size()); }

// Reading the log.

/// One log being read and handled, fed its bytes block by block: each record is cut
/// up, counted, listed in listing mode and handed to its handler as soon as its line
/// is whole.
class LogReading {
public:
    /// Bytes read from the file at a time.
    static constexpr std::size_t block_size = 64 * 1024;
    /// Room for a line left open by a block (at most 255 characters and a CR).
    static constexpr std::size_t carry = 256;
    /// Bytes after the bytes of a block that are read as well, their values unused: a
    /// record's text is read 16 bytes at a time.
    static constexpr std::size_t room_after = 48;

    /// Reads into state, writing the listing (in listing mode) to out.
    LogReading(LogState& state, std::ostream& out);
    ~LogReading();
    LogReading(const LogReading&) = delete;
    LogReading& operator=(const LogReading&) = delete;

    /// Where the next bytes of the log go: room for a block.
    std::span<char> room();
    /// Handles the lines that the n bytes put into room() complete; n == 0 says that
    /// the data ended. Returns false once the data has ended (a Ctrl-Z included) and
    /// nothing more is wanted.
    bool take(std::size_t n);
    /// Handles the lines that a block of n bytes read elsewhere completes, as take does;
    /// n == 0 says that the data ended. The line left open by the bytes before is put
    /// into the carry bytes just before block, which must be free to write, and the
    /// room_after bytes after it must be there to be read; the block must stay as it is
    /// until the next is taken or room() is asked for.
    bool take_block(char* block, std::size_t n);

    /// The cells that a run found ahead counts its records in: two for each kind of
    /// record that the report counts (with a qualifier other than "T", and with "T"),
    /// after two for every other kind.
    static constexpr std::size_t counted_cells = 8;
    /// A run of plain lines of a block found ahead of its reading: where its first line
    /// starts in the block, and its line ends (among the ends found ahead); its
    /// records counted, and which of its lines change the state (their places in the
    /// run, among the changing lines found ahead).
    struct PlainRun {
        std::uint32_t from;
        std::uint32_t first;
        std::uint32_t count;
        std::uint32_t changing_first;
        std::uint32_t changing_count;
        std::array<std::uint16_t, counted_cells> counts;
    };
    /// The most runs and line ends found ahead in a block.
    static constexpr std::size_t most_runs_ahead = 512;
    static constexpr std::size_t most_ends_ahead = 2 * (4 * (block_size / 64) + 64);
    /// Room for what find_ahead finds.
    struct RoomAhead {
        std::array<PlainRun, most_runs_ahead> runs;
        std::array<std::uint32_t, most_ends_ahead> ends;
        std::array<std::uint16_t, most_ends_ahead> changing;
        /// The event of each changing line.
        std::array<std::uint8_t, most_ends_ahead> events;
    };
    /// The runs of plain lines of a block found ahead, in the order the reader meets them.
    struct LinesAhead {
        const PlainRun* runs = nullptr;
        std::size_t run_count = 0;
        const std::uint32_t* ends = nullptr;
        const std::uint16_t* changing = nullptr;
        const std::uint8_t* events = nullptr;
    };
    /// The same as take_block, with the block's plain lines found ahead; the reader
    /// takes a run of them where its line does start where the run starts.
    bool take_block(char* block, std::size_t n, const LinesAhead& ahead);
    /// Finds the runs of plain lines of the n bytes at block ahead of their reading, as
    /// the reader will cut them, from the byte after the first LF on (from 0 when
    /// byte_before, the last before the block, is an LF), until room runs short.
    static LinesAhead find_ahead(const char* block, std::size_t n, char byte_before, RoomAhead& room);
    /// After the last bytes: the counts and the state of the BBS into the state, and
    /// the listing written out.
    void finish();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

/// Whether read_log reads the blocks of a log ahead on a thread of its own.
enum class ReadingAhead {
    /// For a file on disk of more than one block, where the process may run on two
    /// processors or more.
    where_it_pays,
    /// For every log of more than one block (for tests).
    always,
    never,
};

/// Reads every record from an open file (DOS text) through LogReading. Returns the
/// reason when a read failed before the end of the file (the records before it have
/// been handled), else no error.
std::error_code read_log(LogState& state, platform::DosFile& file, std::ostream& out,
                         ReadingAhead ahead = ReadingAhead::where_it_pays);

/// The destination key of a forwarding record's text: after the first word and a
/// blank, two characters skipped, then up to 9 characters to the next blank,
/// blank-padded.
std::array<char, destination_name_size> destination_key(std::string_view text);
/// The same, of a text whose first 48 bytes can be read whatever its length.
std::array<char, destination_name_size> destination_key_with_room(std::string_view text);
/// Counts one forwarded message under the destination named key.
void count_destination(LogState& state, const std::array<char, destination_name_size>& key);

// The report.

/// value / base * 100, or 0.0 when the base is 0.
double percent(double value, double base);
// The report's figures and the ways of writing them: logstat/figures.h.
/// After the last record: in listing mode a form feed, then the heading (the station,
/// the first and the last stamp, the file's name) and the report, as text.
void print_results(LogState& state, const std::string& file_name, std::ostream& out);

/// Exit statuses: 0 for a report of the whole log ("File not found." included); 1 when
/// the log failed while being read or the output could not be written.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;

/// Runs logstat with the command-line arguments (without the program name),
/// writing everything to out: the report as text, or, when the first argument is
/// exactly "--json" or "--html", as JSON or as a web page. Returns the exit status.
int run_logstat(const std::vector<std::string>& args, std::ostream& out);

}  // namespace logstat
