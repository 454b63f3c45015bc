// A plain logstat: the log read line by line as DOS text, each record cut up and handed
// to its handler, which measures with the three time routines on the stamps themselves
// and prints its listing line with printf formats; then the heading and the report.
#include "tests/logstat/reference/reference.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/dos_text.h"

namespace reference {

namespace {

// One entry per distinct forward destination; name holds exactly nine characters, padded with
// blanks and not NUL-terminated, and count is the number of forwards to it.
struct Destination {
    char name[9];
    long long count;
};

/// The state of one run, as the design's globals.
struct State {
    std::string out;
    bool listing_mode = false;

    // Holds the current log line; record_text points into it, so the text is only valid until the
    // next line is read.
    char line_buffer[256] = {};
    char record_type = 0;
    // Ten characters with no terminator: positions 4–5 are read as the day and 6–9 as the hour and
    // minute, and print_date shows 2–3, 4–5, 0–1, then 6–9.
    char record_stamp[10] = {};
    char record_subtype = 0;
    char record_qualifier = 0;
    const char* record_text = "";

    long long log_items = 0;
    // All six stamps are seeded from the first record's stamp, so the first measured intervals
    // start at the beginning of the log.
    char first_stamp[10] = {};
    char station_call[6] = {};
    char previous_stamp[10] = {};
    char connect_stamp[10] = {};
    char exit_stamp[10] = {};
    char forward_stamp[10] = {};
    char gateway_stamp[10] = {};

    bool in_connection = false;
    bool user_connection = false;
    // Starts true so that a startup record before any exit counts the gap as offline time, not as
    // a crash.
    bool clean_exit = true;
    // Set by an exit and cleared by a connect, so the listing puts a blank line only before a
    // forward that follows an exit with no connect in between.
    bool blank_before_forward = false;

    long long offline_minutes = 0, down_minutes = 0, idle_minutes = 0, user_minutes = 0;
    long long sysop_minutes = 0, connected_forward_minutes = 0, idle_forward_minutes = 0;
    long long gateway_minutes = 0;
    long long sysop_uses = 0, links = 0, crashes = 0, messages_entered = 0, nts_messages = 0;
    long long uploads = 0, downloads = 0, gateway_uses = 0;

    // Indexed [day - 1][hour]; out-of-range stamps are never counted (see count_in_table).
    long long connect_table[31][24] = {};
    long long forward_table[31][24] = {};
    /// From the head: the most recently first-seen destination first.
    std::vector<Destination> destination_list;
};

// The format attribute lets the compiler check each call's arguments against its printf string.
void print(State& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 1024-byte stack buffer and appends the produced characters to the run's output
// string.
void print(State& s, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    s.out.append(buffer, static_cast<std::size_t>(n));
}

// ---- time routines

std::int16_t two_digit_value(char* p) {
    // Blanks are written back as '0', so the caller's stamp is changed and later reads and prints
    // of it show the zero; for example " 7" becomes "07" and yields 7.
    if (p[0] == ' ') p[0] = '0';
    if (p[1] == ' ') p[1] = '0';
    return static_cast<std::int16_t>((static_cast<unsigned char>(p[0]) - '0') * 10 +
                                     (static_cast<unsigned char>(p[1]) - '0'));
}

std::int16_t clock_minutes(char* p) {
    // Reads four characters as HHMM; "1435" gives 14 * 60 + 35 = 875.
    return static_cast<std::int16_t>(two_digit_value(p) * 60 + two_digit_value(p + 2));
}

/// Two days are the same when their fields are equal with a blank read as "0".
bool same_day(const char* a, const char* b) {
    // Compares only the two-character day field, treating a blank as '0' without changing either
    // stamp.
    for (int i = 0; i < 2; ++i) {
        char x = a[i] == ' ' ? '0' : a[i];
        char y = b[i] == ' ' ? '0' : b[i];
        if (x != y) return false;
    }
    return true;
}

// Gets the difference of the two clocks in minutes. A negative difference counts as one midnight
// crossing (add 1440) unless the day fields match, and then it counts as 0. Example: 2350 to 0010
// gives -1420; on different days that becomes 20. Only the clock and day fields are read.
std::int16_t minutes_between(char* from, char* to) {
    std::int16_t later = clock_minutes(to + 6);
    std::int16_t earlier = clock_minutes(from + 6);
    auto d = static_cast<std::int16_t>(later - earlier);
    if (d >= 0) return d;
    if (same_day(from + 4, to + 4)) return 0;
    return static_cast<std::int16_t>(d + 1440);
}

// ---- handlers

void count_in_table(State& s, long long (&table)[31][24]) {
    // Reads the first two clock characters as the hour; a day outside 1–31 or an hour outside 0–23
    // leaves the table unchanged.
    int day = two_digit_value(s.record_stamp + 4);
    int hour = two_digit_value(s.record_stamp + 6);
    if (day >= 1 && day <= 31 && hour >= 0 && hour <= 23) table[day - 1][hour] += 1;
}

// Records the connect time and sorts the connect by subtype. 'I' is a startup: the gap since the
// last exit is offline if that exit was 'Q', and otherwise it is a crash measured from the
// previous record. 'L' counts a link. 'S' is the local console. Any other subtype is a user on
// that port.
void handle_connect(State& s) {
    s.in_connection = true;
    std::memcpy(s.connect_stamp, s.record_stamp, 10);
    if (s.record_subtype == 'I') {
        s.user_connection = false;
        s.sysop_uses += 1;
        if (s.clean_exit) {
            s.offline_minutes += minutes_between(s.exit_stamp, s.connect_stamp);
        } else {
            s.crashes += 1;
            // After an unclean exit the last record before this startup stands in as the exit
            // time, and the span from it to now counts as down time.
            std::memcpy(s.exit_stamp, s.previous_stamp, 10);
            s.clean_exit = true;
            s.down_minutes += minutes_between(s.exit_stamp, s.connect_stamp);
        }
    } else if (s.record_subtype == 'L') {
        // A link leaves user_connection, the tables and the idle time unchanged.
        s.links += 1;
    } else if (s.record_subtype == 'S') {
        s.user_connection = false;
        s.sysop_uses += 1;
        // The first 6 characters of the text, NUL-padded when it is shorter.
        std::memset(s.station_call, 0, 6);
        for (int i = 0; i < 6 && s.record_text[i] != '\0'; ++i) s.station_call[i] = s.record_text[i];
        s.idle_minutes += minutes_between(s.exit_stamp, s.connect_stamp);
    } else {
        // Only user connects reach the connect table, so its grand total is the connect count in
        // the report.
        s.user_connection = true;
        count_in_table(s, s.connect_table);
        s.idle_minutes += minutes_between(s.exit_stamp, s.connect_stamp);
    }
    s.blank_before_forward = false;
    if (!s.listing_mode) return;
    if (s.record_subtype == 'I') print(s, "System startup\n");
    else if (s.record_subtype == 'L') print(s, "Linked to %s\n", s.record_text);
    else if (s.record_subtype == 'S') print(s, "From local console (%s)\n", s.record_text);
    else print(s, "Connected on port %c to %s\n", s.record_subtype, s.record_text);
}

const char* exit_reason(char subtype) {
    switch (subtype) {
        case 'A': return "(On Line)";
        case 'B': return "(Said Bye)";
        case 'D': return "(Disconnect)";
        case 'E': return "(Excluded)";
        case 'F': return "(Forced by sysop)";
        case 'Q': return "(Exit from program)";
        case 'T': return "(Timed out)";
        default: return "(Unknown)";
    }
}

// Only a 'Q' exit marks the next startup as clean. The minutes since the last connect go to user
// time or sysop time, depending on the kind of that connect.
void handle_exit(State& s) {
    s.in_connection = false;
    s.blank_before_forward = true;
    s.clean_exit = s.record_subtype == 'Q';
    std::memcpy(s.exit_stamp, s.record_stamp, 10);
    int m = minutes_between(s.connect_stamp, s.exit_stamp);
    if (s.user_connection) s.user_minutes += m;
    else s.sysop_minutes += m;
    if (s.listing_mode) print(s, "Exit %s\n        (Connected for %d minutes.)\n", exit_reason(s.record_subtype), m);
}

// Counts the forward by day and hour, then takes a key from the text. It skips the first word and
// one space, skips two more characters, and keeps up to nine characters up to a space or the end,
// padded with blanks. Example: "abc defgh" gives "fgh" plus six blanks.
void tally_forward(State& s) {
    count_in_table(s, s.forward_table);
    const char* p = s.record_text;
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == ' ') ++p;
    for (int i = 0; i < 2 && *p != '\0'; ++i) ++p;
    char key[9];
    std::memset(key, ' ', 9);
    for (int i = 0; i < 9 && p[i] != '\0' && p[i] != ' '; ++i) key[i] = p[i];
    // Linear search on all nine key bytes; a new key is inserted at the front, so the list runs
    // from the most recently first-seen destination.
    for (Destination& node : s.destination_list) {
        if (std::memcmp(node.name, key, 9) == 0) {
            node.count += 1;
            return;
        }
    }
    Destination node;
    std::memcpy(node.name, key, 9);
    node.count = 1;
    s.destination_list.insert(s.destination_list.begin(), node);
}

void handle_mail(State& s) {
    char sub = s.record_subtype;
    // Copy, make and send records count as entered messages, and a 'T' qualifier on any of them
    // also counts as NTS.
    if (sub == 'C' || sub == 'M' || sub == 'S') {
        s.messages_entered += 1;
        if (s.record_qualifier == 'T') s.nts_messages += 1;
    }
    // For 'F', the qualifier picks the case. 'S' starts timing, 'E' ends it, and 'R' is only
    // listed. Anything else is one forwarded message, counted in the forward table.
    if (sub == 'F') {
        if (s.record_qualifier == 'S') {
            std::memcpy(s.forward_stamp, s.record_stamp, 10);
            if (s.listing_mode) print(s, "Begin forwarding\n");
        } else if (s.record_qualifier == 'E') {
            int m = minutes_between(s.forward_stamp, s.record_stamp);
            // The forward time is credited as connected or idle by whether an exit has arrived
            // since the last connect.
            if (s.in_connection) s.connected_forward_minutes += m;
            else s.idle_forward_minutes += m;
            if (s.listing_mode) print(s, "End forwarding\n        (Forward for %d minutes)\n", m);
        } else if (s.record_qualifier == 'R') {
            if (s.listing_mode) print(s, "Begin reverse forward %s\n", s.record_text);
        } else {
            tally_forward(s);
            if (s.listing_mode) print(s, "Forward %s\n", s.record_text);
        }
        return;
    }
    if (!s.listing_mode) return;
    switch (sub) {
        case 'C': print(s, "Copy %s\n", s.record_text); break;
        case 'M': print(s, "Make %s\n", s.record_text); break;
        case 'S': print(s, "Send %s\n", s.record_text); break;
        case 'E': print(s, "Edit %s\n", s.record_text); break;
        case 'K': print(s, "Kill %s\n", s.record_text); break;
        case 'L': print(s, "List %s\n", s.record_text); break;
        case 'R': print(s, "Read %s\n", s.record_text); break;
        // An unknown subtype prints the qualifier character, not the subtype.
        default: print(s, "%c   %s\n", s.record_qualifier, s.record_text); break;
    }
}

void handle_file(State& s) {
    if (s.record_subtype == 'D') {
        s.downloads += 1;
        if (s.listing_mode) print(s, "Download %s\n", s.record_text);
    } else if (s.record_subtype == 'U') {
        s.uploads += 1;
        if (s.listing_mode) print(s, "Upload %s\n", s.record_text);
    } else if (s.record_subtype == 'W') {
        if (s.listing_mode) print(s, "Directory %s\n", s.record_text);
    }
}

void handle_gateway(State& s) {
    // gateway_stamp is refreshed by every gateway record, so an 'E' measures from the previous
    // gateway record of any subtype, not only from a start.
    if (s.record_subtype == 'E') s.gateway_minutes += minutes_between(s.gateway_stamp, s.record_stamp);
    if (s.record_subtype == 'S') s.gateway_uses += 1;
    std::memcpy(s.gateway_stamp, s.record_stamp, 10);
    if (!s.listing_mode) return;
    switch (s.record_subtype) {
        case 'A': print(s, "Attempted connect to %s\n", s.record_text); break;
        case 'C': print(s, "Connect to %s\n", s.record_text); break;
        case 'E': print(s, "GateWay End\n"); break;
        case 'M': print(s, "Monitor Start\n"); break;
        case 'S': print(s, "GateWay Start\n"); break;
        case 'U': print(s, "Unproto Start\n"); break;
        default: break;
    }
}

// ---- report

double percent(long long value, long long base) {
    // A zero base yields 0.0 instead of dividing by zero.
    if (base == 0) return 0.0;
    return static_cast<double>(value) / static_cast<double>(base) * 100.0;
}

// Prints a 24-hour header (the callers print "Da" before it). It then prints one row per day with
// zero cells shown as "." and a row total, and last a row of column sums. It returns the grand
// total, which the report uses as the count of connects or forwards.
long long print_hour_table(State& s, long long (&table)[31][24]) {
    for (int hour = 0; hour < 24; ++hour) print(s, "%3d", hour);
    print(s, " Totl\n");
    long long column_sums[24] = {};
    for (int day = 1; day <= 31; ++day) {
        print(s, "%2d", day);
        long long row_sum = 0;
        for (int hour = 0; hour < 24; ++hour) {
            long long cell = table[day - 1][hour];
            if (cell != 0) print(s, "%3lld", cell);
            else print(s, "  .");
            row_sum += cell;
            column_sums[hour] += cell;
        }
        print(s, "%5lld\n", row_sum);
    }
    print(s, "  ");
    long long total = 0;
    for (long long sum : column_sums) {
        print(s, "%3lld", sum);
        total += sum;
    }
    print(s, "%5lld\n", total);
    return total;
}

void print_report(State& s) {
    print(s, "\n                   Connects vs. Hour vs. Date\n\nDa");
    long long connects = print_hour_table(s, s.connect_table);
    // The totals nest: available is idle plus user time, online adds sysop time, and the log time
    // adds down and offline time.
    long long available_minutes = s.idle_minutes + s.user_minutes;
    long long online_minutes = available_minutes + s.sysop_minutes;
    long long log_minutes = online_minutes + s.down_minutes + s.offline_minutes;
    // Idle forwarding is taken out of idle time only after the totals are formed, so the totals
    // keep it. Example: idle 100, user 50, sysop 20 and idle forward 30 give available 150, online
    // 170 and printed idle 70.
    s.idle_minutes = s.idle_minutes - s.idle_forward_minutes;
    print(s, "\n%8lld log items.\n", s.log_items);
    print(s, "%8lld minutes in log.\n", log_minutes);
    print(s, "%8lld minutes system down.\n", s.down_minutes);
    print(s, "%8lld minutes system offline.\n", s.offline_minutes);
    // Prints a minute count, its label padded to 30 columns, and its percentage of the given base.
    auto share = [&s](long long minutes, const char* label, long long base, const char* of) {
        print(s, "%8lld %-30s", minutes, label);
        print(s, " (%5.1f%% of %s time.)\n", percent(minutes, base), of);
    };
    share(online_minutes, "minutes system online.", log_minutes, "log");
    share(s.sysop_minutes, "minutes by sysop.", online_minutes, "online");
    share(s.connected_forward_minutes + s.idle_forward_minutes, "minutes forwarding.", online_minutes, "online");
    share(available_minutes, "minutes system available.", online_minutes, "online");
    share(s.user_minutes, "minutes by users.", available_minutes, "available");
    share(s.idle_minutes, "minutes system idle.", available_minutes, "available");
    share(s.gateway_minutes, "minutes GateWay in use.", available_minutes, "available");
    print(s, "\n%8lld connects, %lld were links.\n", connects, s.links);
    print(s, "%8lld times used by sysop. GateWay used %lld times.\n", s.sysop_uses, s.gateway_uses);
    print(s, "\n%8lld File uploads, %lld File downloads.\n", s.uploads, s.downloads);
    print(s, "%8lld probable system crashes.\n", s.crashes);
    // The form feed starts the forward report on a new page.
    print(s, "\f\n                   Forwards vs. Hour vs. Date\n\nDa");
    long long messages_forwarded = print_hour_table(s, s.forward_table);
    print(s, "\n%8lld Messages entered.\n\n", s.messages_entered);
    print(s, "%8lld NTS Messages       (%5.1f%% of messages entered)\n\n", s.nts_messages,
          percent(s.nts_messages, s.messages_entered));
    print(s, "%8lld Messages forwarded (%5.1f%% of messages entered)\n\n", messages_forwarded,
          percent(messages_forwarded, s.messages_entered));
    for (const Destination& node : s.destination_list) {
        // The %9.9s precision prints exactly the nine name bytes, so the missing terminator is
        // never read past.
        print(s, "%8lld To %9.9s", node.count, node.name);
        print(s, " (%5.1f%% of messages forwarded.)\n", percent(node.count, messages_forwarded));
    }
}

void print_date(State& s, const char* format, const char* stamp) {
    // Passes the stamp fields in the order 2–3, 4–5, 0–1, then 6–9; each format's precision limits
    // how many characters are read, since stamps have no terminator.
    print(s, format, stamp + 2, stamp + 4, stamp + 0, stamp + 6);
}

}  // namespace

// Reads the log as DOS text, cuts each line into fixed columns, and dispatches on the record type.
// It then prints the heading and the report into one string, along with the listing when listing
// is set.
std::string logstat_output(const std::string& log_bytes, const std::string& file_name, bool listing) {
    State s;
    s.listing_mode = listing;
    std::stringbuf source(log_bytes);
    platform::DosTextReader reader(source);
    bool first_line = true;
    // The loop ends when read_line returns 0.
    while (reader.read_line(s.line_buffer, sizeof s.line_buffer) != 0) {
        // Cut the line up. Its end is where the C string ends, without its LF;
        // positions past it read as blanks, and the text ends at a CR.
        std::size_t n = std::strlen(s.line_buffer);
        // Drops a trailing LF so that n is the length of the record itself.
        if (n > 0 && s.line_buffer[n - 1] == '\n') s.line_buffer[--n] = '\0';
        // Columns past the line's end read as blanks. Column 0 is the type, 1–10 the stamp, 11 the
        // subtype and 12 the qualifier; the text starts at column 14.
        auto at = [&s, n](std::size_t column) { return column < n ? s.line_buffer[column] : ' '; };
        s.record_type = at(0);
        for (std::size_t i = 0; i < 10; ++i) s.record_stamp[i] = at(1 + i);
        s.record_subtype = at(11);
        s.record_qualifier = at(12);
        if (n > 14) {
            char* text = s.line_buffer + 14;
            // Text is cut at the first CR, which is written over inside line_buffer.
            if (char* cr = std::strchr(text, '\r')) *cr = '\0';
            s.record_text = text;
        } else {
            s.record_text = "";
        }
        if (first_line) {
            first_line = false;
            // Without this seeding, the first connect, exit, forward or gateway interval would be
            // measured from all-zero stamps.
            for (char* stamp : {s.first_stamp, s.previous_stamp, s.connect_stamp, s.exit_stamp,
                                s.forward_stamp, s.gateway_stamp}) {
                std::memcpy(stamp, s.record_stamp, 10);
            }
        }
        if (s.listing_mode) {
            // In the listing, a blank line goes before each connect except a link.
            if (s.record_type == 'C' && s.record_subtype != 'L') print(s, "\n");
            if (s.blank_before_forward && s.record_type == 'M' && s.record_subtype == 'F') {
                s.blank_before_forward = false;
                print(s, "\n");
            }
            print_date(s, "     %2.2s/%2.2s/%2.2s %4.4s ", s.record_stamp);
        }
        s.log_items += 1;
        switch (s.record_type) {
            case 'C': handle_connect(s); break;
            case 'F': handle_file(s); break;
            case 'G': handle_gateway(s); break;
            case 'M': handle_mail(s); break;
            case 'X': handle_exit(s); break;
            default: break;
        }
        // Updated after the handler, so handle_connect's crash case still sees the stamp of the
        // record before the startup.
        std::memcpy(s.previous_stamp, s.record_stamp, 10);
    }
    if (s.listing_mode) print(s, "\f");
    // %6.6s bounds the read of station_call, which has no terminator; it holds the text of the
    // last console connect.
    print(s, "\n     Log for %6.6s      ", s.station_call);
    print_date(s, "From %2.2s/%2.2s/%2.2s %4.4s ", s.first_stamp);
    // After the loop, record_stamp still holds the last record's stamp, so that record marks the
    // end of the log period.
    print_date(s, " To %2.2s/%2.2s/%2.2s %4.4s\n", s.record_stamp);
    // Appended directly rather than through print, so the file name is not limited by print's
    // buffer.
    s.out += "     Data from file " + file_name + "\n";
    print_report(s);
    return s.out;
}

}  // namespace reference
