// The record handlers of logstat: they follow the state of the BBS through the log,
// divide its time into minute totals, count events and finish each listing line.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

#include "logstat/logstat.h"
#include "logstat/print.h"

namespace logstat {

namespace {

/// The exit reasons, by the exit record's subtype.
struct ExitReason {
    char subtype;
    const char* text;
};
constexpr std::array<ExitReason, 7> exit_reasons = {{
    {'A', "(On Line)"},
    {'B', "(Said Bye)"},
    {'D', "(Disconnect)"},
    {'E', "(Excluded)"},
    {'F', "(Forced by sysop)"},
    {'Q', "(Exit from program)"},
    {'T', "(Timed out)"},
}};
/// An exit whose subtype has no reason of its own.
constexpr const char* unknown_exit_reason = "(Unknown)";

/// Mail records other than forwarding: what the listing calls them and whether
/// they enter a message.
struct MailAction {
    char subtype;
    const char* word;
    bool enters_message;
};
constexpr std::array<MailAction, 7> mail_actions = {{
    {'C', "Copy", true},
    {'M', "Make", true},
    {'S', "Send", true},
    {'E', "Edit", false},
    {'K', "Kill", false},
    {'L', "List", false},
    {'R', "Read", false},
}};

/// File records, and the count each adds to.
enum class FileCount { none, download, upload };
struct FileAction {
    char subtype;
    const char* word;
    FileCount counts;
};
constexpr std::array<FileAction, 3> file_actions = {{
    {'D', "Download", FileCount::download},
    {'U', "Upload", FileCount::upload},
    {'W', "Directory", FileCount::none},
}};

/// Gateway records: the listing line, and whether the record text follows it.
struct GatewayEvent {
    char subtype;
    const char* words;
    bool shows_text;
};
constexpr std::array<GatewayEvent, 6> gateway_events = {{
    {'A', "Attempted connect to ", true},
    {'C', "Connect to ", true},
    {'E', "GateWay End", false},
    {'M', "Monitor Start", false},
    {'S', "GateWay Start", false},
    {'U', "Unproto Start", false},
}};

/// Where each subtype letter stands in a table, or -1: a table is looked up by
/// its letters in one step.
template <typename Row, std::size_t size>
constexpr std::array<std::int8_t, 256> index_by_subtype(const std::array<Row, size>& table) {
    std::array<std::int8_t, 256> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < size; ++i) {
        index[static_cast<unsigned char>(table[i].subtype)] = static_cast<std::int8_t>(i);
    }
    return index;
}

constexpr auto exit_reason_index = index_by_subtype(exit_reasons);
constexpr auto mail_action_index = index_by_subtype(mail_actions);
/// Whether a mail record of each subtype enters a message.
constexpr std::array<std::uint8_t, 256> enters_message_by_subtype = [] {
    std::array<std::uint8_t, 256> enters{};
    for (const MailAction& action : mail_actions) {
        enters[static_cast<unsigned char>(action.subtype)] = action.enters_message;
    }
    return enters;
}();
constexpr auto file_action_index = index_by_subtype(file_actions);
constexpr auto gateway_event_index = index_by_subtype(gateway_events);

/// The row of a table for a subtype letter, or none.
template <typename Row, std::size_t size>
const Row* find_subtype(const std::array<Row, size>& table,
                        const std::array<std::int8_t, 256>& index, char subtype) {
    int at = index[static_cast<unsigned char>(subtype)];
    return at < 0 ? nullptr : &table[static_cast<std::size_t>(at)];
}

/// A system start: after an exit from the program the time since counts as offline,
/// otherwise the system went down without one (a probable crash).
void apply_start_rule(LogState& state) {
    if (state.clean_exit) {
        state.offline_minutes += minutes_between(state.exit_stamp, state.connect_stamp);
    } else {
        ++state.crashes;
        // The system was down from the record just before this start; the time from
        // the former exit to that record goes to no total.
        copy_stamp(state.exit_stamp, state.previous_stamp);
        state.clean_exit = true;
        state.down_minutes += minutes_between(state.exit_stamp, state.connect_stamp);
    }
}

}  // namespace

void count_in_table(LogState& state, HourTable& table) {
    int day = two_digit_value(state.record_stamp.data() + stamp_day);
    int hour = two_digit_value(state.record_stamp.data() + stamp_hour);
    if (day >= 1 && day <= table_days && hour >= 0 && hour < table_hours) {
        ++table[static_cast<std::size_t>(day - 1)][static_cast<std::size_t>(hour)];
    }
}

void handle_connect(LogState& state, std::ostream& out) {
    state.in_connection = true;
    copy_stamp(state.connect_stamp, state.record_stamp);
    const char* text = state.record_text;
    switch (state.record_subtype) {
        case 'I':
            state.user_connection = false;
            ++state.sysop_uses;
            apply_start_rule(state);
            break;
        case 'L':
            // A link keeps the kind of connection it joins.
            ++state.links;
            break;
        case 'S': {
            state.user_connection = false;
            ++state.sysop_uses;
            std::size_t length = std::strlen(text);
            for (std::size_t i = 0; i < state.station_call.size(); ++i) {
                state.station_call[i] = i < length ? text[i] : '\0';
            }
            state.idle_minutes += minutes_between(state.exit_stamp, state.connect_stamp);
            break;
        }
        default:
            state.user_connection = true;
            count_in_table(state, state.connect_table);
            state.idle_minutes += minutes_between(state.exit_stamp, state.connect_stamp);
            break;
    }
    state.blank_before_forward = false;
    if (!state.listing_mode) return;
    switch (state.record_subtype) {
        case 'I': out << "System startup\n"; break;
        case 'L': print(out, "Linked to %s\n", text); break;
        case 'S': print(out, "From local console (%s)\n", text); break;
        default: print(out, "Connected on port %c to %s\n", state.record_subtype, text); break;
    }
}

void handle_exit(LogState& state, std::ostream& out) {
    state.in_connection = false;
    state.blank_before_forward = true;
    state.clean_exit = state.record_subtype == 'Q';
    copy_stamp(state.exit_stamp, state.record_stamp);
    int m = minutes_between(state.connect_stamp, state.exit_stamp);
    // Chosen rather than branched on: the kind of connection varies from line to line.
    (state.user_connection ? state.user_minutes : state.sysop_minutes) += m;
    if (!state.listing_mode) return;
    const ExitReason* reason = find_subtype(exit_reasons, exit_reason_index, state.record_subtype);
    print(out, "Exit %s\n        (Connected for %d minutes.)\n",
          reason ? reason->text : unknown_exit_reason, m);
}

std::array<char, destination_name_size> destination_key(std::string_view text) {
    // Skipping stops at the end of the text: what is left, possibly nothing, is the key.
    std::size_t p = 0;
    while (p < text.size() && text[p] != ' ') ++p;
    if (p < text.size()) ++p;
    p = std::min(p + 2, text.size());
    std::array<char, destination_name_size> key;
    key.fill(' ');
    for (std::size_t i = 0; i < key.size() && p + i < text.size() && text[p + i] != ' '; ++i) key[i] = text[p + i];
    return key;
}

namespace {

std::size_t destination_hash(const std::array<char, destination_name_size>& name) {
    std::uint64_t head = 0;
    std::memcpy(&head, name.data(), sizeof head);
    head ^= static_cast<std::uint64_t>(static_cast<unsigned char>(name[8])) << 29;
    return static_cast<std::size_t>((head * 0x9E3779B97F4A7C15u) >> 32);
}

static_assert(destination_name_size == sizeof(std::uint64_t) + 1, "a name is 8 bytes and one more");

/// True when two destination names are the same: compared in two steps where the
/// library's general comparison was a call for every forwarded message.
bool same_destination(const std::array<char, destination_name_size>& a,
                      const std::array<char, destination_name_size>& b) {
    std::uint64_t a_head = 0;
    std::uint64_t b_head = 0;
    std::memcpy(&a_head, a.data(), sizeof a_head);
    std::memcpy(&b_head, b.data(), sizeof b_head);
    return a_head == b_head && a[8] == b[8];
}

/// Puts position + 1 into the first free slot for name; the table has one.
void put_slot(std::vector<std::uint32_t>& slots, const std::array<char, destination_name_size>& name,
              std::size_t position) {
    std::size_t mask = slots.size() - 1;
    std::size_t i = destination_hash(name) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(position + 1);
}

/// Adds a destination seen for the first time, keeping the table at most half full.
void add_destination(LogState& state, const std::array<char, destination_name_size>& name) {
    std::size_t count = state.destination_list.size() + 1;
    if (count > std::numeric_limits<std::uint32_t>::max() / 2) return;
    if (count * 2 > state.destination_slots.size()) {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(64, state.destination_slots.size() * 2));
        for (std::size_t i = 0; i < state.destination_list.size(); ++i) {
            put_slot(slots, state.destination_list[i].name, i);
        }
        state.destination_slots.swap(slots);
    }
    state.destination_list.push_back(DestinationNode{name, 1});
    put_slot(state.destination_slots, name, state.destination_list.size() - 1);
}

}  // namespace

void tally_forward(LogState& state) {
    count_in_table(state, state.forward_table);
    count_destination(state, destination_key(state.record_text));
}

void count_destination(LogState& state, const std::array<char, destination_name_size>& key) {
    const auto& slots = state.destination_slots;
    if (!slots.empty()) {
        std::size_t mask = slots.size() - 1;
        for (std::size_t i = destination_hash(key) & mask; slots[i] != 0; i = (i + 1) & mask) {
            DestinationNode& node = state.destination_list[slots[i] - 1];
            if (same_destination(node.name, key)) {
                ++node.count;
                return;
            }
        }
    }
    try {
        add_destination(state, key);
    } catch (const std::bad_alloc&) {
        // No memory for a new destination: the message still counts in forward_table.
    }
}

void handle_mail(LogState& state, std::ostream& out) {
    const char* text = state.record_text;
    if (state.record_subtype == 'F') {
        switch (state.record_qualifier) {
            case 'S':
                copy_stamp(state.forward_stamp, state.record_stamp);
                if (state.listing_mode) out << "Begin forwarding\n";
                break;
            case 'E': {
                int m = minutes_between(state.forward_stamp, state.record_stamp);
                if (state.in_connection) {
                    state.connected_forward_minutes += m;
                } else {
                    state.idle_forward_minutes += m;
                }
                if (state.listing_mode) {
                    print(out, "End forwarding\n        (Forward for %d minutes)\n", m);
                }
                break;
            }
            case 'R':
                if (state.listing_mode) print(out, "Begin reverse forward %s\n", text);
                break;
            default:
                tally_forward(state);
                if (state.listing_mode) print(out, "Forward %s\n", text);
                break;
        }
        return;
    }
    // Counted without branches: subtypes follow each other in no order a branch
    // predictor could learn, and most mail records count nothing.
    Count entered = enters_message_by_subtype[static_cast<unsigned char>(state.record_subtype)];
    state.messages_entered += entered;
    state.nts_messages += entered & (state.record_qualifier == 'T');
    if (!state.listing_mode) return;
    const MailAction* action = find_subtype(mail_actions, mail_action_index, state.record_subtype);
    if (action != nullptr) {
        print(out, "%s %s\n", action->word, text);
    } else {
        print(out, "%c   %s\n", state.record_qualifier, text);
    }
}

void handle_file(LogState& state, std::ostream& out) {
    const FileAction* action = find_subtype(file_actions, file_action_index, state.record_subtype);
    if (action == nullptr) return;  // nothing counted, the listing line stays open
    state.downloads += action->counts == FileCount::download;
    state.uploads += action->counts == FileCount::upload;
    if (state.listing_mode) print(out, "%s %s\n", action->word, state.record_text);
}

void handle_gateway(LogState& state, std::ostream& out) {
    if (state.record_subtype == 'E') {
        state.gateway_minutes += minutes_between(state.gateway_stamp, state.record_stamp);
    }
    state.gateway_uses += state.record_subtype == 'S';
    // A gateway end is measured from the gateway record just before it.
    copy_stamp(state.gateway_stamp, state.record_stamp);
    if (!state.listing_mode) return;
    const GatewayEvent* event = find_subtype(gateway_events, gateway_event_index, state.record_subtype);
    if (event != nullptr) {
        print(out, "%s%s\n", event->words, event->shows_text ? state.record_text : "");
    }
}

}  // namespace logstat
