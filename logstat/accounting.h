// The record handlers of logstat, written once for the report and the listing: the
// counts by record type and subtype, the state of the BBS, the minute totals, the hour
// tables and the destinations; and the listing lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

#include "logstat/logstat.h"

namespace logstat {

/// One log record as the handlers see it.
struct Record {
    char type;
    char subtype;
    char qualifier;
    /// Its ten stamp characters.
    const char* stamp;
    /// Its text: no NUL, CR or LF in it. The text_room bytes from text on can be read
    /// whatever its length (the reader's bytes have room after them).
    const char* text;
    std::size_t text_length;
};

/// How many bytes from a record's text on can be read.
constexpr std::size_t text_room = LogReading::room_after;

/// Cuts a line of n characters (without its line end) into a record: the line ends
/// at a NUL byte, as the C text functions see it; positions past its end read as
/// blanks; the text ends at its first CR. A line too short for its fields is copied
/// into short_line (short_line_size bytes) and filled out with blanks there. has_nul_or_cr false
/// says that the line holds neither, sparing the search.
Record split_line(char* line, std::size_t n, bool has_nul_or_cr, char* short_line);
constexpr std::size_t short_line_size = column_text + text_room;

/// The part of the state that changes from record to record, kept in locals while a
/// run of lines is handled and then given back to the state.
struct Run {
    Clock connect_stamp, exit_stamp, forward_stamp, gateway_stamp;
    bool in_connection, user_connection, clean_exit, blank_before_forward;
    Minutes offline_minutes, down_minutes, idle_minutes, user_minutes, sysop_minutes;
    Minutes connected_forward_minutes, idle_forward_minutes, gateway_minutes;
    Count crashes;
};

inline Run run_of(const LogState& s) {
    return {s.connect_stamp,   s.exit_stamp,     s.forward_stamp,          s.gateway_stamp,
            s.in_connection,   s.user_connection, s.clean_exit,           s.blank_before_forward,
            s.offline_minutes, s.down_minutes,   s.idle_minutes,           s.user_minutes,
            s.sysop_minutes,   s.connected_forward_minutes, s.idle_forward_minutes,
            s.gateway_minutes, s.crashes};
}

inline void give_back(const Run& r, LogState& s) {
    s.connect_stamp = r.connect_stamp;
    s.exit_stamp = r.exit_stamp;
    s.forward_stamp = r.forward_stamp;
    s.gateway_stamp = r.gateway_stamp;
    s.in_connection = r.in_connection;
    s.user_connection = r.user_connection;
    s.clean_exit = r.clean_exit;
    s.blank_before_forward = r.blank_before_forward;
    s.offline_minutes = r.offline_minutes;
    s.down_minutes = r.down_minutes;
    s.idle_minutes = r.idle_minutes;
    s.user_minutes = r.user_minutes;
    s.sysop_minutes = r.sysop_minutes;
    s.connected_forward_minutes = r.connected_forward_minutes;
    s.idle_forward_minutes = r.idle_forward_minutes;
    s.gateway_minutes = r.gateway_minutes;
    s.crashes = r.crashes;
}

// ---------------------------------------------------------------------------------
// Counts by record type and subtype

/// The row of each record type in the tables by type and subtype: 0 for a record that
/// is only counted in the log items.
constexpr std::array<std::uint8_t, 256> type_rows = [] {
    std::array<std::uint8_t, 256> rows{};
    rows['C'] = 1;
    rows['X'] = 2;
    rows['M'] = 3;
    rows['F'] = 4;
    rows['G'] = 5;
    return rows;
}();
constexpr std::size_t type_row_count = 6;

/// A record's place in the tables by type and subtype.
constexpr unsigned kind_of(char type, char subtype) {
    return type_rows[static_cast<unsigned char>(type)] * 256u + static_cast<unsigned char>(subtype);
}

/// The counts that records add to by their type, subtype and qualifier alone, each
/// counted in a cell of its own while the log is read; the records that add to none
/// count in the first.
enum class Counted : std::uint8_t {
    nothing,
    sysop_use,    ///< "C" "I", a system start; "C" "S", the sysop at the local console
    link,         ///< "C" "L"
    gateway_use,  ///< "G" "S"
    message,      ///< "M" "C" (copy), "M" "M" (make), "M" "S" (send): a message entered
    nts_message,  ///< the same with qualifier "T": a message entered and an NTS message
    download,     ///< "F" "D"
    upload,       ///< "F" "U"
};
constexpr std::size_t counted_cells = 8;

/// The cell of each kind of record, for a qualifier other than "T".
constexpr std::array<Counted, type_row_count * 256> counted_kinds = [] {
    std::array<Counted, type_row_count * 256> by_kind{};
    by_kind[kind_of('C', 'I')] = Counted::sysop_use;
    by_kind[kind_of('C', 'S')] = Counted::sysop_use;
    by_kind[kind_of('C', 'L')] = Counted::link;
    by_kind[kind_of('G', 'S')] = Counted::gateway_use;
    by_kind[kind_of('M', 'C')] = Counted::message;
    by_kind[kind_of('M', 'M')] = Counted::message;
    by_kind[kind_of('M', 'S')] = Counted::message;
    by_kind[kind_of('F', 'D')] = Counted::download;
    by_kind[kind_of('F', 'U')] = Counted::upload;
    return by_kind;
}();

/// The cell that a record counts in.
constexpr unsigned counted_cell(unsigned kind, char qualifier) {
    const Counted counted = counted_kinds[kind];
    return static_cast<unsigned>(counted == Counted::message && qualifier == 'T' ? Counted::nts_message : counted);
}

/// Adds the records counted in cells to the counts of the state.
inline void add_counted(LogState& state, const std::array<Count, counted_cells>& cells) {
    auto cell = [&](Counted counted) { return cells[static_cast<std::size_t>(counted)]; };
    state.sysop_uses += cell(Counted::sysop_use);
    state.links += cell(Counted::link);
    state.gateway_uses += cell(Counted::gateway_use);
    state.messages_entered += cell(Counted::message) + cell(Counted::nts_message);
    state.nts_messages += cell(Counted::nts_message);
    state.downloads += cell(Counted::download);
    state.uploads += cell(Counted::upload);
}

/// The events that change the state of the BBS or what it measures: connects, exits,
/// the gateway and forwarding. Every other record only counts.
enum class Event : std::uint8_t {
    none,
    system_start,      ///< "C" "I"
    link,              ///< "C" "L"
    console_login,     ///< "C" "S": the sysop at the local console
    port_connect,      ///< "C" with any other subtype: a user on that radio port
    exit,              ///< "X", every subtype
    forwarding,        ///< "M" "F": which event the qualifier says (forwarding_events)
    begin_forwarding,  ///< "M" "F" "S"
    end_forwarding,    ///< "M" "F" "E"
    reverse_forward,   ///< "M" "F" "R"
    forward,           ///< "M" "F" with any other qualifier: one message forwarded
    gateway_end,       ///< "G" "E"
    gateway_record,    ///< "G" with any other subtype
};

/// The event of each kind of record.
constexpr std::array<Event, type_row_count * 256> events = [] {
    std::array<Event, type_row_count * 256> by_kind{};
    for (unsigned subtype = 0; subtype < 256; ++subtype) {
        const char letter = static_cast<char>(subtype);
        by_kind[kind_of('C', letter)] = Event::port_connect;
        by_kind[kind_of('X', letter)] = Event::exit;
        by_kind[kind_of('G', letter)] = Event::gateway_record;
    }
    by_kind[kind_of('C', 'I')] = Event::system_start;
    by_kind[kind_of('C', 'L')] = Event::link;
    by_kind[kind_of('C', 'S')] = Event::console_login;
    by_kind[kind_of('G', 'E')] = Event::gateway_end;
    by_kind[kind_of('M', 'F')] = Event::forwarding;
    return by_kind;
}();

/// The forwarding events by qualifier.
constexpr std::array<Event, 256> forwarding_events = [] {
    std::array<Event, 256> by_qualifier{};
    by_qualifier.fill(Event::forward);
    by_qualifier['S'] = Event::begin_forwarding;
    by_qualifier['E'] = Event::end_forwarding;
    by_qualifier['R'] = Event::reverse_forward;
    return by_qualifier;
}();

/// What the handlers make of a record, looked up at once from its type, subtype and
/// qualifier: in the low byte its event (the qualifier of a forwarding record read),
/// in the next the cell it counts in, and in the top bit whether it has an event.
/// Each is had with one instruction or two.
using Handling = std::uint32_t;

constexpr Handling handling(Event event, unsigned cell) {
    return static_cast<unsigned>(event) | cell << 8 | unsigned{event != Event::none} << 31;
}
/// The event of a handling, or of its low byte.
constexpr Event event_of(unsigned h) { return static_cast<Event>(h & 0xffu); }
constexpr unsigned cell_of(Handling h) { return (h >> 8) & 0xffu; }
constexpr unsigned has_event(Handling h) { return h >> 31; }

/// The handlings by kind and qualifier. Kinds with the same event and cell share a row
/// of handlings by qualifier; each kind has the place of its row.
struct HandlingTables {
    static constexpr std::size_t most_rows = 16;
    std::array<std::uint16_t, type_row_count * 256> row_of{};
    std::array<Handling, most_rows * 256> by_qualifier{};
    std::size_t rows = 0;
};
constexpr HandlingTables handling_tables = [] {
    HandlingTables tables;
    std::array<std::size_t, HandlingTables::most_rows> first_kind{};
    for (std::size_t kind = 0; kind < tables.row_of.size(); ++kind) {
        std::size_t row = 0;
        while (row < tables.rows && !(events[first_kind[row]] == events[kind] &&
                                      counted_kinds[first_kind[row]] == counted_kinds[kind])) {
            ++row;
        }
        if (row == tables.rows) {
            first_kind[tables.rows++] = kind;
            for (unsigned q = 0; q < 256; ++q) {
                const Event event = events[kind] == Event::forwarding ? forwarding_events[q] : events[kind];
                tables.by_qualifier[row * 256 + q] = handling(event, counted_cell(kind, static_cast<char>(q)));
            }
        }
        tables.row_of[kind] = static_cast<std::uint16_t>(row * 256);
    }
    return tables;
}();
static_assert(handling_tables.rows <= HandlingTables::most_rows && counted_cells <= 0x100);

/// The row of handlings of every type and subtype, looked up in one step. A type with
/// no row in the tables by type has the handlings of row 0 (no event, no count).
constexpr std::array<std::uint16_t, 256 * 256> row_by_type_and_subtype = [] {
    std::array<std::uint16_t, 256 * 256> rows{};
    for (unsigned type = 0; type < 256; ++type) {
        if (type_rows[type] == 0) continue;
        for (unsigned subtype = 0; subtype < 256; ++subtype) {
            rows[type * 256 + subtype] = handling_tables.row_of[type_rows[type] * 256u + subtype];
        }
    }
    return rows;
}();
static_assert(
    [] {
        for (unsigned kind = 0; kind < 256; ++kind) {
            if (handling_tables.row_of[kind] != 0) return false;
        }
        return true;
    }(),
    "the types with no row of their own share row 0");

inline Handling handling_of(char type, char subtype, char qualifier) {
    const unsigned pair = static_cast<unsigned char>(type) * 256u + static_cast<unsigned char>(subtype);
    return handling_tables.by_qualifier[std::size_t{row_by_type_and_subtype[pair]} + static_cast<unsigned char>(qualifier)];
}
inline Event event_of(const Record& r) { return event_of(handling_of(r.type, r.subtype, r.qualifier)); }

// ---------------------------------------------------------------------------------
// The handler of the records that change the state

/// Adds 1 to the cell of the record's day and hour, each blank read as "0"; a day
/// outside 1 to 31 or an hour outside 0 to 23 counts nowhere.
inline void count_in_table(HourTable& table, const char* stamp) {
    const int day = digit_value(stamp[stamp_day]) * 10 + digit_value(stamp[stamp_day + 1]);
    const int hour = digit_value(stamp[stamp_hour]) * 10 + digit_value(stamp[stamp_hour + 1]);
    if (day >= 1 && day <= table_days && hour >= 0 && hour < table_hours) {
        ++table[static_cast<std::size_t>(day - 1)][static_cast<std::size_t>(hour)];
    }
}

/// Leaves a record's stamp as its handling leaves it: the time routines that read the
/// day and hour of a record counted in an hour table, or the time of day of an end of
/// forwarding or of the gateway, rewrite each blank they read there to "0". Only the
/// last record's stamp shows it, in the heading; the handlers themselves read a blank
/// as "0" and write nothing.
inline void stamp_as_handled(Stamp& stamp, const Record& r) {
    switch (event_of(r)) {
        case Event::port_connect:
        case Event::forward:
            (void)two_digit_value(stamp.data() + stamp_day);
            (void)two_digit_value(stamp.data() + stamp_hour);
            break;
        case Event::end_forwarding:
        case Event::gateway_end: (void)clock_minutes(stamp.data() + stamp_clock); break;
        default: break;
    }
}

/// Follows the state of the BBS through one record, whose event is event; previous_stamp
/// is the stamp of the record before it. Returns the minutes that its listing line
/// shows (of an exit, or of the end of forwarding), else 0. Always put in line: called
/// for the report's second pass, it took 8 % more time.
[[gnu::always_inline]] inline int handle_event(Run& run, LogState& state, Event event, const Record& r, const char* previous_stamp) {
    switch (event) {
        case Event::none:
        case Event::forwarding:
        case Event::reverse_forward:
            return 0;
        case Event::system_start:
            run.in_connection = true;
            run.connect_stamp = clock_of(r.stamp);
            run.blank_before_forward = false;
            run.user_connection = false;
            if (run.clean_exit) {
                run.offline_minutes += minutes_between(run.exit_stamp, run.connect_stamp);
            } else {
                // The system stopped without an exit from the program (a probable
                // crash): it was down from the record just before this start; the time
                // from the former exit to that record goes to no total.
                ++run.crashes;
                run.exit_stamp = clock_of(previous_stamp);
                run.clean_exit = true;
                run.down_minutes += minutes_between(run.exit_stamp, run.connect_stamp);
            }
            return 0;
        case Event::link:
            // A link keeps the kind of connection it joins.
            run.in_connection = true;
            run.connect_stamp = clock_of(r.stamp);
            run.blank_before_forward = false;
            return 0;
        case Event::console_login:
            run.in_connection = true;
            run.connect_stamp = clock_of(r.stamp);
            run.blank_before_forward = false;
            run.user_connection = false;
            for (std::size_t i = 0; i < state.station_call.size(); ++i) {
                state.station_call[i] = i < r.text_length ? r.text[i] : '\0';
            }
            run.idle_minutes += minutes_between(run.exit_stamp, run.connect_stamp);
            return 0;
        case Event::port_connect:
            run.in_connection = true;
            run.connect_stamp = clock_of(r.stamp);
            run.blank_before_forward = false;
            run.user_connection = true;
            count_in_table(state.connect_table, r.stamp);
            run.idle_minutes += minutes_between(run.exit_stamp, run.connect_stamp);
            return 0;
        case Event::exit: {
            run.in_connection = false;
            run.blank_before_forward = true;
            run.clean_exit = r.subtype == 'Q';
            run.exit_stamp = clock_of(r.stamp);
            const int m = minutes_between(run.connect_stamp, run.exit_stamp);
            // Chosen rather than branched on: the kind of connection varies from line to line.
            (run.user_connection ? run.user_minutes : run.sysop_minutes) += m;
            return m;
        }
        case Event::begin_forwarding:
            run.forward_stamp = clock_of(r.stamp);
            return 0;
        case Event::end_forwarding: {
            const int m = minutes_between(run.forward_stamp, clock_of(r.stamp));
            (run.in_connection ? run.connected_forward_minutes : run.idle_forward_minutes) += m;
            return m;
        }
        case Event::forward:
            count_in_table(state.forward_table, r.stamp);
            count_destination(state, destination_key_with_room({r.text, r.text_length}));
            return 0;
        case Event::gateway_end: {
            // Measured from the gateway record just before it.
            const Clock now = clock_of(r.stamp);
            run.gateway_minutes += minutes_between(run.gateway_stamp, now);
            run.gateway_stamp = now;
            return 0;
        }
        case Event::gateway_record:
            run.gateway_stamp = clock_of(r.stamp);
            return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------------
// The listing

/// The listing on its way to the output, gathered in a block of its own.
class ListingOut {
public:
    explicit ListingOut(std::ostream& out) : out_(out) {}
    ListingOut(const ListingOut&) = delete;
    ListingOut& operator=(const ListingOut&) = delete;

    /// Makes room for one more record's lines (at most line_room bytes).
    void make_room() {
        if (used_ > bytes_.size() - line_room) flush();
    }
    void put(char c) { bytes_[used_++] = c; }
    void put(const char* text, std::size_t n) {
        std::memcpy(bytes_.data() + used_, text, n);
        used_ += n;
    }
    void put(std::string_view text) { put(text.data(), text.size()); }
    /// Words written in the program: their length known as it is built.
    template <std::size_t n>
    void put(const char (&words)[n]) {
        put(words, n - 1);
    }
    /// Writes what was gathered to the output.
    void flush() {
        out_.write(bytes_.data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

    /// The most one record puts: its blank lines, prefix, words, text and minutes.
    static constexpr std::size_t line_room = 512;

private:
    std::ostream& out_;
    std::array<char, 64 * 1024> bytes_{};
    std::size_t used_ = 0;
};

/// Starts the record's listing line, before its handling: the blank line before it
/// where one belongs (reading and clearing blank_before_forward) and the prefix with
/// the date and time as the stamp was read.
void start_listing_line(ListingOut& out, Run& run, const Record& r);
/// Finishes the record's listing line after its handling, with the minutes that
/// handle_event gave. A record with no listing line leaves the line open.
void finish_listing_line(ListingOut& out, const Record& r, int minutes);

}  // namespace logstat
