// The figures of logstat's report, worked out once, and the report as text: the two
// hour tables, the time summary with its percentages, the event and message counts,
// and the forwards per destination.
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "logstat/figures.h"
#include "logstat/logstat.h"
#include "logstat/print.h"

namespace logstat {

namespace {

// Pairs the minutes with their percent of base, so 30 minutes of a 120 minute base gives 25.0; a
// base of 0 gives 0 through percent.
Share share_of(Minutes minutes, Minutes base) {
    return {minutes, percent(static_cast<double>(minutes), static_cast<double>(base))};
}

/// One line of the time summary: minutes, label and the share of a base.
void print_share(std::ostream& out, const Share& share, const char* label, const char* of_what) {
    // The minutes take eight columns and the label is padded to thirty, so the parenthesised
    // shares of all seven lines start in the same column.
    print(out, "%8lld %-30s", static_cast<long long>(share.minutes), label);
    print(out, " (%5.1f%% of %s time.)\n", share.percent, of_what);
}

}  // namespace

// A zero base returns 0 instead of dividing, so an empty log prints 0.0% rather than a NaN or an
// infinity; 5 of 40 gives 12.5.
double percent(double value, double base) {
    if (base == 0) return 0.0;
    return value / base * 100.0;
}

// One pass adds each cell to its day's row total and its hour's column total, so a day with 2 at
// hour 3 and 1 at hour 5 gets a row total of 3. The grand total is the sum of the column totals,
// which equals the sum of all cells.
TableFigures table_figures(const HourTable& table) {
    TableFigures figures;
    figures.cells = table;
    for (std::size_t day = 0; day < table.size(); ++day) {
        for (std::size_t hour = 0; hour < table[day].size(); ++hour) {
            figures.row_totals[day] += table[day][hour];
            figures.column_totals[hour] += table[day][hour];
        }
    }
    for (Count sum : figures.column_totals) figures.total += sum;
    return figures;
}

ReportFigures report_figures(const LogState& state, std::string file_name) {
    ReportFigures figures;
    figures.station_call = state.station_call;
    figures.first_stamp = state.first_stamp;
    figures.last_stamp = state.record_stamp;
    figures.file_name = std::move(file_name);
    figures.log_items = state.log_items;

    figures.connect_table = table_figures(state.connect_table);
    figures.connects = figures.connect_table.total;

    // The minute lines nest: available is idle plus user time, online adds sysop time, and log
    // time adds down and offline time. With idle 100, user 50, sysop 20, down 10 and offline 5,
    // available is 150, online 170 and log 185.
    const Minutes available_minutes = state.idle_minutes + state.user_minutes;
    const Minutes online_minutes = available_minutes + state.sysop_minutes;
    figures.log_minutes = online_minutes + state.down_minutes + state.offline_minutes;
    // Available, online and log time keep the forwarding done outside any connection,
    // while the idle line does not.
    const Minutes idle_minutes = state.idle_minutes - state.idle_forward_minutes;
    figures.down_minutes = state.down_minutes;
    figures.offline_minutes = state.offline_minutes;
    // Each share takes the line it sits under as its base: online of log, then sysop, forwarding
    // and available of online, then users, idle and gateway of available.
    figures.online = share_of(online_minutes, figures.log_minutes);
    figures.sysop = share_of(state.sysop_minutes, online_minutes);
    // Forwarding inside connections and outside them are counted together here.
    figures.forwarding =
        share_of(state.connected_forward_minutes + state.idle_forward_minutes, online_minutes);
    figures.available = share_of(available_minutes, online_minutes);
    figures.users = share_of(state.user_minutes, available_minutes);
    // With idle 100, of which 30 was forwarding outside connections, the idle line is 70, which is
    // 46.7% of an available 150.
    figures.idle = share_of(idle_minutes, available_minutes);
    figures.gateway = share_of(state.gateway_minutes, available_minutes);
    figures.idle_forward_minutes = state.idle_forward_minutes;

    figures.links = state.links;
    figures.sysop_uses = state.sysop_uses;
    figures.gateway_uses = state.gateway_uses;
    figures.uploads = state.uploads;
    figures.downloads = state.downloads;
    figures.crashes = state.crashes;

    figures.forward_table = table_figures(state.forward_table);
    // This total is also the base of each destination's percent below.
    figures.messages_forwarded = figures.forward_table.total;
    figures.messages_entered = state.messages_entered;
    figures.nts_messages = state.nts_messages;
    // Both message percents take messages entered as base, so with none entered they are 0.
    figures.nts_percent = percent(static_cast<double>(state.nts_messages),
                                  static_cast<double>(state.messages_entered));
    figures.forwarded_percent = percent(static_cast<double>(figures.messages_forwarded),
                                        static_cast<double>(state.messages_entered));
    figures.destinations.reserve(state.destination_list.size());
    // The list is walked from its back, so the report shows the destinations in the reverse of the
    // list's order.
    for (auto node = state.destination_list.rbegin(); node != state.destination_list.rend();
         ++node) {
        figures.destinations.push_back(
            {node->name, node->count,
             percent(static_cast<double>(node->count),
                     static_cast<double>(figures.messages_forwarded))});
    }
    return figures;
}

// Each %2.2s or %4.4s takes at most that many characters, stops early at a NUL and pads to its
// width, giving month/day/year and four clock characters in 13 characters, which fit the 32 byte
// buffer. A failed format gives an empty string.
std::string printed_date(const Stamp& stamp) {
    char text[32];
    // Each part ends at a NUL, as in an unset stamp.
    const int n = std::snprintf(text, sizeof text, "%2.2s/%2.2s/%2.2s %4.4s", stamp.data() + stamp_month,
                                stamp.data() + stamp_day, stamp.data() + stamp_year,
                                stamp.data() + stamp_clock);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Rounds through the same %.1f text the report prints and reads it back, so a machine-readable
// percent equals the printed one: 12.36 becomes 12.4.
double as_printed(double value) {
    char text[400];  // room for the largest double written out in full
    std::snprintf(text, sizeof text, "%.1f", value);
    return std::strtod(text, nullptr);
}

void print_heading(const ReportFigures& figures, std::ostream& out) {
    // %6.6s pads or cuts the call to exactly six columns, so the dates after it keep their place.
    print(out, "\n     Log for %6.6s      ", figures.station_call.data());
    print(out, "From %s ", printed_date(figures.first_stamp).c_str());
    print(out, " To %s\n", printed_date(figures.last_stamp).c_str());
    print(out, "     Data from file %s\n", figures.file_name.c_str());
}

// The caller writes "Da" first, which the heading of hour numbers completes; each later row opens
// with its day counted from 1.
void print_hour_table(const TableFigures& table, std::ostream& out) {
    for (int hour = 0; hour < table_hours; ++hour) print(out, "%3d", hour);
    out << " Totl\n";
    for (std::size_t day = 0; day < table.cells.size(); ++day) {
        const auto& row = table.cells[day];
        print(out, "%2d", static_cast<int>(day + 1));
        for (Count cell : row) {
            // A zero is shown as a dot in the same three columns, so rows keep their width and the
            // busy hours stand out.
            if (cell != 0) {
                print(out, "%3lld", static_cast<long long>(cell));
            } else {
                out << "  .";
            }
        }
        print(out, "%5lld\n", static_cast<long long>(table.row_totals[day]));
    }
    // Two spaces stand under the day numbers so the column totals line up with their hours.
    out << "  ";
    for (Count sum : table.column_totals) print(out, "%3lld", static_cast<long long>(sum));
    print(out, "%5lld\n", static_cast<long long>(table.total));
}

// Prints the connect table, the time lines and the counts, then the forward table, the message
// counts and one line per destination.
void print_report(const ReportFigures& figures, std::ostream& out) {
    out << "\n                   Connects vs. Hour vs. Date\n\nDa";
    print_hour_table(figures.connect_table, out);

    print(out, "\n%8lld log items.\n", static_cast<long long>(figures.log_items));
    print(out, "%8lld minutes in log.\n", static_cast<long long>(figures.log_minutes));
    print(out, "%8lld minutes system down.\n", static_cast<long long>(figures.down_minutes));
    print(out, "%8lld minutes system offline.\n", static_cast<long long>(figures.offline_minutes));
    print_share(out, figures.online, "minutes system online.", "log");
    print_share(out, figures.sysop, "minutes by sysop.", "online");
    print_share(out, figures.forwarding, "minutes forwarding.", "online");
    print_share(out, figures.available, "minutes system available.", "online");
    print_share(out, figures.users, "minutes by users.", "available");
    print_share(out, figures.idle, "minutes system idle.", "available");
    print_share(out, figures.gateway, "minutes GateWay in use.", "available");

    print(out, "\n%8lld connects, %lld were links.\n", static_cast<long long>(figures.connects),
          static_cast<long long>(figures.links));
    print(out, "%8lld times used by sysop. GateWay used %lld times.\n",
          static_cast<long long>(figures.sysop_uses), static_cast<long long>(figures.gateway_uses));
    print(out, "\n%8lld File uploads, %lld File downloads.\n",
          static_cast<long long>(figures.uploads), static_cast<long long>(figures.downloads));
    print(out, "%8lld probable system crashes.\n", static_cast<long long>(figures.crashes));

    // The form feed starts the forward table on a new page when the report is printed.
    out << "\f\n                   Forwards vs. Hour vs. Date\n\nDa";
    print_hour_table(figures.forward_table, out);

    print(out, "\n%8lld Messages entered.\n\n", static_cast<long long>(figures.messages_entered));
    print(out, "%8lld NTS Messages       (%5.1f%% of messages entered)\n\n",
          static_cast<long long>(figures.nts_messages), figures.nts_percent);
    print(out, "%8lld Messages forwarded (%5.1f%% of messages entered)\n\n",
          static_cast<long long>(figures.messages_forwarded), figures.forwarded_percent);
    for (const DestinationFigures& destination : figures.destinations) {
        // %9.9s gives each destination name exactly nine columns.
        print(out, "%8lld To %9.9s", static_cast<long long>(destination.count),
              destination.name.data());
        print(out, " (%5.1f%% of messages forwarded.)\n", destination.percent);
    }
}

}  // namespace logstat
