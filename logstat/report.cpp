// The statistics report of logstat: the two hour tables, the time summary with its
// percentages, the event and message counts, and the forwards per destination.
#include <ostream>

#include "logstat/logstat.h"
#include "logstat/print.h"

namespace logstat {

namespace {

/// One line of the time summary: minutes, label and the share of a base.
void print_share(std::ostream& out, Minutes minutes, const char* label, Minutes base,
                 const char* of_what) {
    print(out, "%8lld %-30s", static_cast<long long>(minutes), label);
    print(out, " (%5.1f%% of %s time.)\n",
          percent(static_cast<double>(minutes), static_cast<double>(base)), of_what);
}

}  // namespace

double percent(double value, double base) {
    if (base == 0) return 0.0;
    return value / base * 100.0;
}

Count print_hour_table(const HourTable& table, std::ostream& out) {
    for (int hour = 0; hour < table_hours; ++hour) print(out, "%3d", hour);
    out << " Totl\n";
    std::array<Count, table_hours> column_sums{};
    for (int day = 1; day <= table_days; ++day) {
        const auto& row = table[static_cast<std::size_t>(day - 1)];
        print(out, "%2d", day);
        Count row_sum = 0;
        for (std::size_t hour = 0; hour < row.size(); ++hour) {
            if (row[hour] != 0) {
                print(out, "%3lld", static_cast<long long>(row[hour]));
            } else {
                out << "  .";
            }
            row_sum += row[hour];
            column_sums[hour] += row[hour];
        }
        print(out, "%5lld\n", static_cast<long long>(row_sum));
    }
    out << "  ";
    Count total = 0;
    for (Count sum : column_sums) {
        print(out, "%3lld", static_cast<long long>(sum));
        total += sum;
    }
    print(out, "%5lld\n", static_cast<long long>(total));
    return total;
}

void print_report(LogState& state, std::ostream& out) {
    out << "\n                   Connects vs. Hour vs. Date\n\nDa";
    Count connects = print_hour_table(state.connect_table, out);

    Minutes available_minutes = state.idle_minutes + state.user_minutes;
    Minutes online_minutes = available_minutes + state.sysop_minutes;
    Minutes log_minutes = online_minutes + state.down_minutes + state.offline_minutes;
    // Only now: available, online and log time keep the forwarding done outside any
    // connection, while the idle line does not.
    state.idle_minutes -= state.idle_forward_minutes;

    print(out, "\n%8lld log items.\n", static_cast<long long>(state.log_items));
    print(out, "%8lld minutes in log.\n", static_cast<long long>(log_minutes));
    print(out, "%8lld minutes system down.\n", static_cast<long long>(state.down_minutes));
    print(out, "%8lld minutes system offline.\n", static_cast<long long>(state.offline_minutes));
    print_share(out, online_minutes, "minutes system online.", log_minutes, "log");
    print_share(out, state.sysop_minutes, "minutes by sysop.", online_minutes, "online");
    print_share(out, state.connected_forward_minutes + state.idle_forward_minutes,
                "minutes forwarding.", online_minutes, "online");
    print_share(out, available_minutes, "minutes system available.", online_minutes, "online");
    print_share(out, state.user_minutes, "minutes by users.", available_minutes, "available");
    print_share(out, state.idle_minutes, "minutes system idle.", available_minutes, "available");
    print_share(out, state.gateway_minutes, "minutes GateWay in use.", available_minutes,
                "available");

    print(out, "\n%8lld connects, %lld were links.\n", static_cast<long long>(connects),
          static_cast<long long>(state.links));
    print(out, "%8lld times used by sysop. GateWay used %lld times.\n",
          static_cast<long long>(state.sysop_uses), static_cast<long long>(state.gateway_uses));
    print(out, "\n%8lld File uploads, %lld File downloads.\n",
          static_cast<long long>(state.uploads), static_cast<long long>(state.downloads));
    print(out, "%8lld probable system crashes.\n", static_cast<long long>(state.crashes));

    out << "\f\n                   Forwards vs. Hour vs. Date\n\nDa";
    Count messages_forwarded = print_hour_table(state.forward_table, out);

    print(out, "\n%8lld Messages entered.\n\n", static_cast<long long>(state.messages_entered));
    print(out, "%8lld NTS Messages       (%5.1f%% of messages entered)\n\n",
          static_cast<long long>(state.nts_messages),
          percent(static_cast<double>(state.nts_messages),
                  static_cast<double>(state.messages_entered)));
    print(out, "%8lld Messages forwarded (%5.1f%% of messages entered)\n\n",
          static_cast<long long>(messages_forwarded),
          percent(static_cast<double>(messages_forwarded),
                  static_cast<double>(state.messages_entered)));
    for (auto node = state.destination_list.rbegin(); node != state.destination_list.rend();
         ++node) {
        print(out, "%8lld To %9.9s", static_cast<long long>(node->count), node->name.data());
        print(out, " (%5.1f%% of messages forwarded.)\n",
              percent(static_cast<double>(node->count),
                      static_cast<double>(messages_forwarded)));
    }
}

}  // namespace logstat
