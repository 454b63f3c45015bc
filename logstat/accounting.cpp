// The listing lines of logstat's records, and the destinations of forwarded messages.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

#include "logstat/accounting.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logstat {

namespace {

/// The exit reasons, by the exit record's subtype.
struct ExitReason {
    char subtype;
    std::string_view text;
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
constexpr std::string_view unknown_exit_reason = "(Unknown)";

/// Mail records other than forwarding and file records: what the listing calls them.
struct Action {
    char subtype;
    std::string_view word;
};
constexpr std::array<Action, 7> mail_actions = {{
    {'C', "Copy "},
    {'M', "Make "},
    {'S', "Send "},
    {'E', "Edit "},
    {'K', "Kill "},
    {'L', "List "},
    {'R', "Read "},
}};
constexpr std::array<Action, 3> file_actions = {{
    {'D', "Download "},
    {'U', "Upload "},
    {'W', "Directory "},
}};

/// Gateway records: the listing line, and whether the record text follows it.
struct GatewayEvent {
    char subtype;
    std::string_view words;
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
constexpr auto file_action_index = index_by_subtype(file_actions);
constexpr auto gateway_event_index = index_by_subtype(gateway_events);

/// The row of a table for a subtype letter, or none.
template <typename Row, std::size_t size>
const Row* find_subtype(const std::array<Row, size>& table,
                        const std::array<std::int8_t, 256>& index, char subtype) {
    int at = index[static_cast<unsigned char>(subtype)];
    return at < 0 ? nullptr : &table[static_cast<std::size_t>(at)];
}

/// Puts a number of minutes as "%d" prints it.
void put_minutes(ListingOut& out, int minutes) {
    char digits[12];
    std::size_t n = 0;
    unsigned magnitude = minutes < 0 ? 0u - static_cast<unsigned>(minutes) : static_cast<unsigned>(minutes);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (minutes < 0) out.put('-');
    while (n != 0) out.put(digits[--n]);
}

void put_text(ListingOut& out, const Record& r) { out.put(r.text, r.text_length); }

}  // namespace

void start_listing_line(ListingOut& out, Run& run, const Record& r) {
    out.make_room();
    if (r.type == 'C' && r.subtype != 'L') out.put('\n');
    if (run.blank_before_forward && r.type == 'M' && r.subtype == 'F') {
        run.blank_before_forward = false;
        out.put('\n');
    }
    // "     MM/DD/YY HHMM ": month, day and year, then the time of day (a stamp read
    // from a line holds no NUL).
    const char* s = r.stamp;
    const char prefix[19] = {' ', ' ', ' ', ' ', ' ', s[2], s[3], '/', s[4], s[5], '/',
                             s[0], s[1], ' ', s[6], s[7], s[8], s[9], ' '};
    out.put(prefix, sizeof prefix);
}

void finish_listing_line(ListingOut& out, const Record& r, int minutes) {
    switch (r.type) {
        case 'C':
            switch (r.subtype) {
                case 'I': out.put("System startup\n"); break;
                case 'L':
                    out.put("Linked to ");
                    put_text(out, r);
                    out.put('\n');
                    break;
                case 'S':
                    out.put("From local console (");
                    put_text(out, r);
                    out.put(")\n");
                    break;
                default:
                    out.put("Connected on port ");
                    out.put(r.subtype);
                    out.put(" to ");
                    put_text(out, r);
                    out.put('\n');
                    break;
            }
            break;
        case 'X': {
            const ExitReason* reason = find_subtype(exit_reasons, exit_reason_index, r.subtype);
            out.put("Exit ");
            out.put(reason ? reason->text : unknown_exit_reason);
            out.put("\n        (Connected for ");
            put_minutes(out, minutes);
            out.put(" minutes.)\n");
            break;
        }
        case 'M':
            if (r.subtype == 'F') {
                switch (r.qualifier) {
                    case 'S': out.put("Begin forwarding\n"); break;
                    case 'E':
                        out.put("End forwarding\n        (Forward for ");
                        put_minutes(out, minutes);
                        out.put(" minutes)\n");
                        break;
                    case 'R':
                        out.put("Begin reverse forward ");
                        put_text(out, r);
                        out.put('\n');
                        break;
                    default:
                        out.put("Forward ");
                        put_text(out, r);
                        out.put('\n');
                        break;
                }
            } else if (const Action* action = find_subtype(mail_actions, mail_action_index, r.subtype)) {
                out.put(action->word);
                put_text(out, r);
                out.put('\n');
            } else {
                // The qualifier letter, not the subtype.
                out.put(r.qualifier);
                out.put("   ");
                put_text(out, r);
                out.put('\n');
            }
            break;
        case 'F':
            if (const Action* action = find_subtype(file_actions, file_action_index, r.subtype)) {
                out.put(action->word);
                put_text(out, r);
                out.put('\n');
            }
            break;
        case 'G':
            if (const GatewayEvent* event = find_subtype(gateway_events, gateway_event_index, r.subtype)) {
                out.put(event->words);
                if (event->shows_text) put_text(out, r);
                out.put('\n');
            }
            break;
        default:
            break;  // counted only: the line stays open
    }
}

std::array<char, destination_name_size> destination_key_with_room(std::string_view text) {
#if defined(__SSE2__)
    // A usual text is short: found 16 bytes at a time, with no branch on where its
    // words end (their lengths vary from message to message, and each wrong guess
    // cost as much as the rest of the search).
    static_assert(text_room >= 48);
    if (text.size() <= 32) {
        const __m128i blank = _mm_set1_epi8(' ');
        auto bytes_at = [&](std::size_t at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        };
        auto blanks_at = [&](std::size_t at) {
            return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes_at(at), blank)))};
        };
        // Past the text every byte counts as a blank: it ends a word as the end does.
        const std::uint64_t text_bytes = (std::uint64_t{1} << text.size()) - 1;
        const std::uint64_t blanks = (blanks_at(0) | blanks_at(16) << 16) | ~text_bytes;
        // After the first blank, two characters skipped.
        const auto first_blank = static_cast<std::size_t>(std::countr_zero(blanks));
        const std::size_t p = std::min(std::min(first_blank + 1, text.size()) + 2, text.size());
        // Up to 9 characters to the next blank, blanks after them.
        const auto length = std::countr_zero((blanks >> p) | std::uint64_t{1} << destination_name_size);
        const __m128i kept = _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                            _mm_set1_epi8(static_cast<char>(length)));
        alignas(16) std::array<char, 16> key_bytes;
        _mm_store_si128(reinterpret_cast<__m128i*>(key_bytes.data()),
                        _mm_or_si128(_mm_and_si128(kept, bytes_at(p)), _mm_andnot_si128(kept, blank)));
        std::array<char, destination_name_size> key;
        std::memcpy(key.data(), key_bytes.data(), key.size());
        return key;
    }
#endif
    return destination_key(text);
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

}  // namespace logstat
