// mailcheck: the version-9 check (MAIL.DAT against the records mailfix's rebuild would
// write) and the version-8 check (what mailconv's conversion would do), read only.
#include "mailcheck/mailcheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "mail/mail_index.h"
#include "mailconv/mailconv.h"
#include "mailconv/v8_chain.h"
#include "mailconv/v8_index.h"
#include "mailfix/mailfix.h"
#include "platform/dos_file.h"
#include "platform/help_version.h"

namespace mailcheck {

namespace {

namespace mr = mail::message_record;
namespace hr = mail::header_record;

constexpr std::string_view index_name = "MAIL.DAT";

const char usage_text[] =
    "Usage: mailcheck [DIR]\n"
    "Checks the mail directory DIR (default: the current directory) and changes\n"
    "nothing. For a version-9 MAIL.DAT it tells the damage it finds and what\n"
    "mailfix's rebuild would change; for a version-8 MAIL.DAT what mailconv would\n"
    "do, message by message. The last line sums up.\n"
    "Exit status: 0 no damage (version 8: every message would convert whole),\n"
    "1 damage or loss found, 2 the check could not be made.\n";

/// How the value of a field is shown.
enum class Shown { number, hex, character, text, entries, digits, bytes };

/// A field of a record, by the name the design gives it.
struct Field {
    std::string_view name;
    std::size_t offset;
    std::size_t size;
    Shown shown;
};

/// The fields of a message record but record_number, which says where the record stands
/// and is told apart (records are matched by message number).
constexpr std::array<Field, 17> message_fields = {{
    {"list_kind", mr::list_kind, 1, Shown::number},
    {"last_number", mr::last_number, 2, Shown::number},
    {"msg_number", mr::msg_number, 2, Shown::number},
    {"second_number", mr::second_number, 2, Shown::number},
    {"msg_type", mr::msg_type, 1, Shown::character},
    {"status_bits", mr::status_bits, 1, Shown::hex},
    {"field_a", mr::field_a, mr::field_size, Shown::text},
    {"field_b", mr::field_b, mr::field_size, Shown::text},
    {"field_c", mr::field_c, mr::field_size, Shown::text},
    {"field_d", mr::field_d, mr::field_size, Shown::text},
    {"field_e", mr::field_e, mr::field_e_size, Shown::text},
    {"field_f", mr::field_f, mr::field_f_size, Shown::text},
    {"title", mr::title, mr::title_size, Shown::text},
    {"destinations", mr::destinations, mr::dest_entries * mr::dest_entry_size, Shown::entries},
    {"dest_status", mr::dest_status, mr::dest_entries, Shown::digits},
    {"dest_count", mr::dest_count, 1, Shown::number},
    {"reserved", mr::reserved, mail::record_size - mr::reserved, Shown::bytes},
}};

/// The destination area of a route message (list kind 2): one text from offset 131.
constexpr Field route_field = {"route", mr::destinations, mail::record_size - mr::destinations,
                               Shown::text};

constexpr std::array<Field, 11> header_fields = {{
    {"next_record", hr::next_record, 2, Shown::number},
    {"first_record", hr::first_record, 2, Shown::number},
    {"record_count", hr::record_count, 2, Shown::number},
    {"next_msg_number", hr::next_msg_number, 2, Shown::number},
    {"aux_msg_number", hr::aux_msg_number, 2, Shown::number},
    {"version", hr::version, 1, Shown::number},
    {"reserved_word", hr::reserved_word, 2, Shown::number},
    {"message_count", hr::message_count, 2, Shown::number},
    {"header_text6", hr::header_text6, hr::header_text6_size, Shown::text},
    {"header_text4", hr::header_text4, hr::header_text4_size, Shown::text},
    {"reserved", hr::reserved, mail::record_size - hr::reserved, Shown::bytes},
}};

/// A byte of text as shown: printable ASCII as it is, a quote or backslash escaped,
/// anything else as \xNN.
void append_text_byte(std::string& shown, std::uint8_t byte) {
    if (byte == '"' || byte == '\\') {
        shown += '\\';
        shown += static_cast<char>(byte);
    } else if (byte >= 32 && byte < 127) {
        shown += static_cast<char>(byte);
    } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    }
}

/// Bytes as a quoted text.
std::string quoted(std::span<const std::uint8_t> bytes) {
    std::string shown = "\"";
    for (std::uint8_t byte : bytes) append_text_byte(shown, byte);
    return shown + '"';
}

/// A text field as a line shows it: up to the NUL that ends it where all after that NUL
/// is NUL too, else whole.
std::string shown_text(std::span<const std::uint8_t> bytes) {
    const auto nul = std::find(bytes.begin(), bytes.end(), 0);
    if (std::all_of(nul, bytes.end(), [](std::uint8_t b) { return b == 0; }))
        return quoted(bytes.first(static_cast<std::size_t>(nul - bytes.begin())));
    return quoted(bytes);
}

/// The value of field in record, as a line shows it.
std::string show(const Field& field, const mail::Record& record) {
    const auto bytes = std::span<const std::uint8_t>(record).subspan(field.offset, field.size);
    switch (field.shown) {
        case Shown::number:
            return std::to_string(field.size == 1 ? bytes[0] : mail::get_u16(record, field.offset));
        case Shown::hex: {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02X", bytes[0]);
            return text;
        }
        case Shown::character:
            return quoted(bytes);
        case Shown::text:
            return shown_text(bytes);
        case Shown::entries: {
            // The 6-byte entries up to the last one that holds anything.
            std::size_t used = 0;
            for (std::size_t k = 0; k < mr::dest_entries; ++k) {
                const auto entry = bytes.subspan(k * mr::dest_entry_size, mr::dest_entry_size);
                if (std::any_of(entry.begin(), entry.end(), [](auto b) { return b != 0; }))
                    used = k + 1;
            }
            std::string shown = "[";
            for (std::size_t k = 0; k < used; ++k) {
                if (k > 0) shown += ' ';
                shown += shown_text(bytes.subspan(k * mr::dest_entry_size, mr::dest_entry_size));
            }
            return shown + ']';
        }
        case Shown::digits:
        case Shown::bytes: {
            // Up to the last byte that is not 0.
            std::size_t used = bytes.size();
            while (used > 0 && bytes[used - 1] == 0) --used;
            std::string shown = "[";
            for (std::size_t k = 0; k < used; ++k) {
                if (k > 0) shown += ' ';
                if (field.shown == Shown::digits) {
                    shown += std::to_string(bytes[k]);
                } else {
                    char text[4];
                    std::snprintf(text, sizeof text, "%02X", bytes[k]);
                    shown += text;
                }
            }
            return shown + ']';
        }
    }
    return {};
}

/// True when field holds the same bytes in both records.
bool same(const Field& field, const mail::Record& a, const mail::Record& b) {
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(field.offset),
                      a.begin() + static_cast<std::ptrdiff_t>(field.offset + field.size),
                      b.begin() + static_cast<std::ptrdiff_t>(field.offset));
}

/// MAIL.DAT's message records are read this many at a time.
constexpr std::size_t block_records = 128;

/// One check's state. Besides the rebuild's own state (its listing of the directory,
/// name table and the record it plans), a few tables by message number and record
/// number; no record is held for long.
struct CheckState {
    mailfix::RebuildState rebuild;
    std::string index_file;         ///< the name MAIL.DAT exists under
    mailconv::V8Index index;        ///< MAIL.DAT, read only, whatever its format
    bool have_index = false;        ///< a version-9 header record was read
    mail::Record index_header{};
    std::uint16_t records = 0;      ///< message records checked: 1 to records
    std::size_t scanned = 0;        ///< records 1 to scanned have been looked at
    /// The record of each message number in MAIL.DAT, 0 for none.
    std::vector<std::uint16_t> record_of = std::vector<std::uint16_t>(65536);
    /// The message number of each record, and whether a message file matched it.
    std::vector<std::uint16_t> message_at;
    std::vector<bool> matched;
    /// For each message number: 0 no file holds it yet, else the name table index + 1.
    std::vector<std::uint32_t> file_of = std::vector<std::uint32_t>(65536);
    /// For each name's value: what the rebuild does with the file so named.
    std::vector<std::uint8_t> name_fate = std::vector<std::uint8_t>(65536);
    mail::Record index_record{};
    std::array<std::uint8_t, block_records * mail::record_size> block{};
    std::size_t block_first = 0;    ///< the record number of the block's first record
    std::size_t block_size = 0;     ///< bytes held in block
    unsigned damage = 0;            ///< lines of damage
    unsigned changed = 0;           ///< records a rebuild would change, add or leave out
    bool header_changed = false;
    bool read_failed = false;       ///< MAIL.DAT could not be read: no check
};

/// What the rebuild does with the file a name's value names.
enum NameFate : std::uint8_t { no_file = 0, stored = 1, not_stored = 2 };

void tell_damage(CheckState& state, std::ostream& out, const std::string& text) {
    out << "damage: " << text << '\n';
    ++state.damage;
}

void tell_change(std::ostream& out, const std::string& text) { out << "rebuild: " << text << '\n'; }

/// "mailcheck: WHAT: REASON", for a check that cannot be made.
int not_checked(std::ostream& out, const std::string& what, const std::error_code& why) {
    out << "mailcheck: " << what << ": " << why.message() << '\n';
    out.flush();
    return exit_status::not_checked;
}

/// Reads message record n of MAIL.DAT into state.index_record, through the block that
/// holds it. Returns false when it cannot be read whole (read_failed tells a failure of
/// the system from a file too short).
bool read_index_record(CheckState& state, std::size_t n) {
    if (n < state.block_first || (n - state.block_first + 1) * mail::record_size > state.block_size) {
        state.block_first = n;
        state.block_size = 0;
        const std::ptrdiff_t got = state.index.file.read_at(
            static_cast<std::int64_t>(n) * static_cast<std::int64_t>(mail::record_size),
            state.block);
        if (got < 0) {
            state.read_failed = true;
            return false;
        }
        state.block_size = static_cast<std::size_t>(got);
        if (state.block_size < mail::record_size) return false;
    }
    std::copy_n(state.block.begin() +
                    static_cast<std::ptrdiff_t>((n - state.block_first) * mail::record_size),
                mail::record_size, state.index_record.begin());
    return true;
}

std::string record_name(std::size_t n) { return "record " + std::to_string(n); }

/// The header record's own consistency and the records it counts that the file holds.
void check_index_header(CheckState& state, std::ostream& out, std::uintmax_t size) {
    const mail::Record& header = state.index_header;
    const unsigned next_record = mail::get_u16(header, hr::next_record);
    const unsigned first_record = mail::get_u16(header, hr::first_record);
    const unsigned record_count = mail::get_u16(header, hr::record_count);
    const unsigned message_count = mail::get_u16(header, hr::message_count);
    const std::string index(index_name);
    if (size % mail::record_size != 0)
        tell_damage(state, out,
                    index + ": " + std::to_string(size) +
                        " bytes, not a whole number of 256-byte records");
    if (next_record != record_count + 1)
        tell_damage(state, out,
                    index + ": next_record is " + std::to_string(next_record) +
                        ", not record_count + 1 = " + std::to_string(record_count + 1));
    if (first_record != 1)
        tell_damage(state, out,
                    index + ": first_record is " + std::to_string(first_record) + ", not 1");
    if (message_count != record_count)
        tell_damage(state, out,
                    index + ": message_count is " + std::to_string(message_count) +
                        ", not record_count = " + std::to_string(record_count));
    const std::uintmax_t whole = size / mail::record_size;
    const std::size_t in_file = whole > 0 ? static_cast<std::size_t>(whole - 1) : 0;
    const std::size_t counted = std::min<std::size_t>(record_count, mailfix::max_message_records);
    state.records = static_cast<std::uint16_t>(std::min(counted, in_file));
    if (in_file < record_count)
        tell_damage(state, out,
                    index + ": holds " + std::to_string(in_file) + " of the " +
                        std::to_string(record_count) + " records its header counts");
    state.message_at.assign(state.records + 1u, 0);
    state.matched.assign(state.records + 1u, false);
}

/// Takes the next record of MAIL.DAT that has not been looked at: it must stand in its
/// place and be the only one of its message number. Records are taken in order, as the
/// message files ask for them, so that MAIL.DAT is read once. Returns false when
/// MAIL.DAT could not be read.
bool scan_record(CheckState& state, std::ostream& out) {
    const std::size_t n = ++state.scanned;
    if (!read_index_record(state, n)) {
        if (state.read_failed) return false;
        // Shorter than when it was measured: the rest counts as missing.
        tell_damage(state, out, std::string(index_name) + ": " + record_name(n) +
                                    " cannot be read whole");
        state.records = static_cast<std::uint16_t>(n - 1);
        state.scanned = state.records;
        return true;
    }
    const unsigned record_number = mail::get_u16(state.index_record, mr::record_number);
    const std::uint16_t msg = mail::get_u16(state.index_record, mr::msg_number);
    if (record_number != n)
        tell_damage(state, out,
                    record_name(n) + ": record_number is " + std::to_string(record_number));
    state.message_at[n] = msg;
    if (state.record_of[msg] != 0) {
        tell_damage(state, out,
                    record_name(n) + ": message " + std::to_string(msg) +
                        " has a record already, " + record_name(state.record_of[msg]));
        // Told here, once: no file matches it.
        state.matched[n] = true;
    } else {
        state.record_of[msg] = static_cast<std::uint16_t>(n);
    }
    return true;
}

/// The record of message msg in MAIL.DAT, 0 for none, taking records until it is found
/// or none is left. Returns false when MAIL.DAT could not be read.
bool find_record(CheckState& state, std::ostream& out, std::uint16_t msg, std::size_t& n) {
    while (state.record_of[msg] == 0 && state.scanned < state.records) {
        if (!scan_record(state, out)) return false;
    }
    n = state.record_of[msg];
    return true;
}

/// Lines for the fields in which the planned record differs from MAIL.DAT's record n.
/// Returns true when any does.
bool compare_record(CheckState& state, std::ostream& out, std::uint16_t msg, std::size_t n,
                    const std::string& name) {
    const mail::Record& planned = state.rebuild.message_record;
    const mail::Record& stored = state.index_record;
    // All the bytes but record_number's, compared at once, settle a record that is the
    // same before any field is looked at.
    static_assert(mr::list_kind == 0 && mr::record_number == 1 && mr::last_number == 3);
    if (planned[mr::list_kind] == stored[mr::list_kind] &&
        std::equal(planned.begin() + mr::last_number, planned.end(),
                   stored.begin() + mr::last_number))
        return false;
    // Most records are the same: the words of a line are put together only for one that
    // is not.
    std::string which;
    auto line = [&](const Field& field) {
        if (which.empty())
            which = "message " + std::to_string(msg) + " (" + record_name(n) + ", file " + name + ")";
        tell_change(out, which + ": " + std::string(field.name) + ' ' + show(field, stored) +
                             " -> " + show(field, planned));
    };
    const bool route = planned[mr::list_kind] == mail::list_kind_route ||
                       stored[mr::list_kind] == mail::list_kind_route;
    bool differs = false;
    for (const Field& field : message_fields) {
        if (route && field.offset >= mr::destinations) continue;
        if (same(field, planned, stored)) continue;
        line(field);
        differs = true;
    }
    if (route && !same(route_field, planned, stored)) {
        line(route_field);
        differs = true;
    }
    return differs;
}

/// Runs the rebuild's plan over every message file and sets each beside MAIL.DAT, the
/// files read ahead as ahead says. Returns false when MAIL.DAT could not be read.
bool check_message_files(CheckState& state, std::ostream& out, ReadingAhead ahead) {
    mailfix::RebuildState& rebuild = state.rebuild;
    mailfix::collect_message_files(rebuild);
    std::unique_ptr<MessageFilesAhead> files_ahead;
    if (reads_ahead(ahead, rebuild.name_table.size())) {
        try {
            files_ahead =
                std::make_unique<MessageFilesAhead>(rebuild.directory_prefix, rebuild.name_table);
        } catch (const std::exception&) {
            // No thread or no room for one: the plan reads each file itself.
        }
    }
    std::size_t last_matched = 0;
    std::optional<std::string> out_of_order;
    for (std::size_t i = 0; i < rebuild.name_table.size(); ++i) {
        const std::string& name = rebuild.name_table[i];
        const std::uint16_t value = mailfix::message_name_value(name);
        const mailfix::FilePlan plan = [&] {
            if (!files_ahead)
                return mailfix::plan_message_file(rebuild, name, mailfix::OpenFor::check);
            const MessageFilesAhead::File& file = files_ahead->take(i);
            return mailfix::plan_read_message_file(rebuild, name, file.read, file.header);
        }();
        if (plan.action != mailfix::FileAction::store) {
            if (state.name_fate[value] == no_file) state.name_fate[value] = not_stored;
        }
        switch (plan.action) {
            case mailfix::FileAction::bypass:
            case mailfix::FileAction::unreadable:
                if (plan.write_refused) {
                    tell_change(out, name + ": mailfix could not open it for writing (" +
                                         plan.error.message() + "): it would be bypassed");
                } else {
                    tell_damage(state, out, name + ": cannot be read: " + plan.error.message());
                }
                continue;
            case mailfix::FileAction::set_aside:
                tell_damage(state, out,
                            name + ": corrupted (no valid message header): a rebuild would set "
                                   "it aside as " + name + ".BAD");
                continue;
            case mailfix::FileAction::left_out:
                tell_change(out, name + ": a rebuild would leave it out: at most " +
                                     std::to_string(mailfix::max_message_records) +
                                     " records fit");
                ++state.changed;
                continue;
            case mailfix::FileAction::store:
                break;
        }
        state.name_fate[value] = stored;
        const std::uint16_t msg = mail::get_u16(rebuild.message_record, mr::msg_number);
        // The words are put together only for a line that needs them.
        auto message = [msg] { return "message " + std::to_string(msg); };
        if (plan.list == mailfix::ListOutcome::not_found) {
            std::string line = plan.outcome;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            tell_change(out, name + ": " + message() + ": mailfix would find no list file: " + line);
        } else if (plan.list == mailfix::ListOutcome::unreadable) {
            // The plan's line reads "mailfix: LIST.DIS: REASON".
            std::string line = plan.outcome.substr(plan.outcome.find(' ') + 1);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            tell_damage(state, out, name + ": " + message() + ": a list file cannot be read: " + line);
        }
        if (state.file_of[msg] != 0) {
            tell_damage(state, out,
                        name + ": " + message() + " is in message file " +
                            rebuild.name_table[state.file_of[msg] - 1] + " too");
            ++state.changed;
            continue;
        }
        state.file_of[msg] = static_cast<std::uint32_t>(i + 1);
        if (!state.have_index) {
            ++state.changed;
            continue;
        }
        std::size_t n = 0;
        if (!find_record(state, out, msg, n)) return false;
        if (n == 0) {
            tell_damage(state, out, name + ": " + message() + " has no record in MAIL.DAT");
            ++state.changed;
            continue;
        }
        state.matched[n] = true;
        if (n < last_matched && !out_of_order)
            out_of_order = message() + " stands at " + record_name(n) + ", after message " +
                           std::to_string(state.message_at[last_matched]) + " at " +
                           record_name(last_matched);
        last_matched = std::max(last_matched, n);
        if (!read_index_record(state, n)) {
            if (state.read_failed) return false;
            // Shorter than when it was measured.
            tell_damage(state, out, std::string(index_name) + ": " + record_name(n) +
                                        " cannot be read whole");
            continue;
        }
        if (compare_record(state, out, msg, n, name)) ++state.changed;
    }
    if (!state.have_index) return true;
    while (state.scanned < state.records) {
        if (!scan_record(state, out)) return false;
    }
    for (std::size_t n = 1; n <= state.records; ++n) {
        if (state.matched[n]) continue;
        const std::uint16_t msg = state.message_at[n];
        const std::string which = record_name(n) + ": message " + std::to_string(msg);
        ++state.changed;
        switch (state.name_fate[msg]) {
            case no_file:
                tell_damage(state, out, which + ": its message file is not there");
                break;
            case not_stored:
                tell_change(out, which + ": a rebuild would leave it out, with its file");
                break;
            default:
                tell_damage(state, out,
                            which + ": its message file holds another message number");
                break;
        }
    }
    if (out_of_order)
        tell_change(out, "MAIL.DAT's records stand in another order than a rebuild's (by "
                         "message number): " + *out_of_order);
    return true;
}

/// The header record a rebuild would write, beside MAIL.DAT's.
void compare_header(CheckState& state, std::ostream& out) {
    const std::uint16_t proposal = mailfix::propose_next_number(state.rebuild);
    mailfix::plan_header_record(state.rebuild, proposal);
    for (const Field& field : header_fields) {
        if (same(field, state.rebuild.header_record, state.index_header)) continue;
        std::string line = "header: " + std::string(field.name) + ' ' +
                           show(field, state.index_header) + " -> " +
                           show(field, state.rebuild.header_record);
        if (field.offset == hr::next_msg_number || field.offset == hr::aux_msg_number)
            line += " (proposed; the sysop may answer another)";
        tell_change(out, line);
        state.header_changed = true;
    }
}

/// The line that sums up.
void sum_up(const CheckState& state, std::ostream& out) {
    out << "mailcheck: ";
    if (state.damage == 0)
        out << "no damage";
    else
        out << state.damage << (state.damage == 1 ? " finding" : " findings") << " of damage";
    if (!state.have_index) {
        out << "; a rebuild would write " << state.rebuild.record_counter - 1 << " records\n";
        return;
    }
    out << "; a rebuild would change " << state.changed << " of " << state.records
        << " records" << (state.header_changed ? " and the header record" : "") << '\n';
}

/// A line of mailconv's, as the conversion would print it.
void tell_conversion(std::ostream& out, std::string_view line) {
    out << "convert: " << line << '\n';
}

/// What mailconv would do with the version-8 index in state.index, whose record 0 is
/// state.index_header and whose walk check already made: each line it would print for
/// each message, then its summary. Converts nothing. Returns the exit status.
int check_version8(CheckState& state, const mailconv::IndexCheck& check,
                   const std::filesystem::path& directory, std::ostream& out) {
    namespace v8h = mailconv::v8_header_record;
    auto conversion = std::make_unique<mailconv::MailconvState>();
    mailconv::MailconvState& conv = *conversion;
    conv.mail_dat = std::move(state.index);
    conv.v8_header = state.index_header;
    const std::string index_path = mailconv::join_path(directory.string(), state.index_file);
    bool whole = true;
    unsigned converted = 0, cut = 0;
    bool stopped = false;
    if (check.format == mailconv::IndexFormat::damaged) {
        // mailconv would say so and stop before anything is written.
        tell_conversion(out, "mailconv: " + index_path + ": " + check.chain.fault);
        out << "mailcheck: version 8: mailconv would stop before it converts anything: the "
               "index is damaged\n";
        out.flush();
        return exit_status::damage;
    }
    const auto first_block = std::span<std::uint8_t>(conv.copy_buffer);
    mailconv::start_chain(conv.chain, conv.v8_header);
    while (mailconv::next_on_chain(conv.mail_dat, conv.chain, conv.v8_message,
                                   conv.v8_destination)) {
        mailconv::build_new_message(conv);
        const unsigned m = mail::get_u16(conv.new_message, mr::msg_number);
        const std::string name = std::to_string(m);
        platform::DosFile file;
        const mailconv::MessagePlan plan =
            mailconv::plan_message_file(directory / name, file, first_block);
        // Only read: a failed close loses nothing.
        if (file.is_open()) (void)file.close();
        const std::string number = mailconv::numbered(m);
        switch (plan.action) {
            case mailconv::MessageAction::unreadable:
                tell_conversion(out, "mailconv: " + number + " cannot be converted: " + name +
                                         ": " + plan.why.message());
                stopped = true;
                break;
            case mailconv::MessageAction::not_found:
                tell_conversion(out, number + " textfile for this message not found");
                whole = false;
                break;
            case mailconv::MessageAction::previously_converted:
                tell_conversion(out, number + " was previously converted");
                whole = false;
                break;
            case mailconv::MessageAction::convert: {
                ++converted;
                tell_conversion(out, number + ' ' +
                                         reinterpret_cast<const char*>(conv.new_message.data() +
                                                                       mr::title));
                const std::string losses = mailconv::losses_lines(
                    m, mailconv::find_losses(conv.v8_message, conv.v8_destination));
                std::string_view rest = losses;
                while (!rest.empty()) {
                    const std::size_t end = rest.find('\n');
                    tell_conversion(out, rest.substr(0, end));
                    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
                }
                if (!losses.empty()) {
                    ++cut;
                    whole = false;
                }
                break;
            }
        }
        if (stopped) break;
    }
    // A read of MAIL.DAT that failed is no damage found, but no check.
    if (conv.mail_dat.file.error()) return not_checked(out, state.index_file, conv.mail_dat.file.error());
    const unsigned counted = mail::get_u16(conv.v8_header, v8h::v8_message_count);
    if (stopped) {
        out << "mailcheck: version 8: mailconv would stop there, with " << converted
            << " messages converted and MAIL.DAT kept\n";
        out.flush();
        return exit_status::damage;
    }
    if (!conv.chain.fault.empty()) {
        // Changed since the first walk, which found it sound.
        tell_conversion(out, "mailconv: " + index_path + ": " + conv.chain.fault);
        out << "mailcheck: version 8: the index changed while it was checked\n";
        out.flush();
        return exit_status::damage;
    }
    char summary[96];
    std::snprintf(summary, sizeof summary, "MAIL.DAT had %u messages, MAIL.NEW has %u messages.",
                  counted, converted);
    tell_conversion(out, summary);
    if (conv.chain.length < counted) {
        tell_conversion(out, "mailconv: " + index_path + ": its chain holds " +
                                 std::to_string(conv.chain.length) + " of the " +
                                 std::to_string(counted) +
                                 " messages its header counts; it is kept and MAIL.NEW is beside it");
        whole = false;
    }
    out << "mailcheck: version 8: ";
    if (whole) {
        out << "mailconv would convert every message whole\n";
    } else {
        out << "mailconv would convert " << converted << " of the " << conv.chain.length
            << " messages on its chain, " << cut << " of them not whole";
        if (conv.chain.length < counted) out << ", and keep MAIL.DAT";
        out << '\n';
    }
    out.flush();
    return whole ? exit_status::ok : exit_status::damage;
}

}  // namespace

int check_directory(const std::filesystem::path& directory, std::ostream& out,
                    ReadingAhead ahead) {
    auto state = std::make_unique<CheckState>();
    mailfix::RebuildState& rebuild = state->rebuild;
    rebuild.directory = directory;
    if (!rebuild.directory_names.read(directory))
        return not_checked(out, directory.string(), rebuild.directory_names.error());

    const std::optional<std::string> found = rebuild.directory_names.find(index_name);
    platform::DosFile& mail_dat = state->index.file;
    if (!found) {
        tell_damage(*state, out, "MAIL.DAT is not there");
    } else {
        state->index_file = *found;
        const std::filesystem::path path = directory / state->index_file;
        if (!mail_dat.open(path, platform::FileMode::read_only))
            return not_checked(out, state->index_file, mail_dat.error());
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec) return not_checked(out, state->index_file, ec);
        if (!mail::read_record(mail_dat, 0, state->index_header)) {
            if (mail_dat.error()) return not_checked(out, state->index_file, mail_dat.error());
            tell_damage(*state, out,
                        std::string(index_name) + ": " + std::to_string(size) +
                            " bytes, too short for its header record");
        } else {
            // The format as mailconv tells it, so that a version-8 index whose next
            // number's low byte is 9 is not taken for a current one.
            mail::Record message{}, destination{};
            const mailconv::IndexCheck check =
                mailconv::check_index(state->index, state->index_header, message, destination);
            if (mail_dat.error()) return not_checked(out, state->index_file, mail_dat.error());
            switch (check.format) {
                case mailconv::IndexFormat::current:
                    break;
                case mailconv::IndexFormat::older:
                    tell_damage(*state, out,
                                std::string(index_name) +
                                    ": neither version 9 nor 8 (mailconv would say: Mailfile is "
                                    "wrong version. Aborting)");
                    sum_up(*state, out);
                    out.flush();
                    return exit_status::damage;
                case mailconv::IndexFormat::damaged:
                case mailconv::IndexFormat::version8:
                    return check_version8(*state, check, directory, out);
            }
            state->have_index = true;
            if (const std::error_code refused = platform::test_write_access(path))
                tell_change(out, std::string(index_name) +
                                     ": mailfix could not open it for writing (" +
                                     refused.message() + "): a rebuild would stop at its start");
            check_index_header(*state, out, size);
        }
    }
    if (!check_message_files(*state, out, ahead))
        return not_checked(out, state->index_file, mail_dat.error());
    if (state->have_index) compare_header(*state, out);
    sum_up(*state, out);
    // MAIL.DAT was only read: a failed close loses nothing.
    if (mail_dat.is_open()) (void)mail_dat.close();
    out.flush();
    return state->damage == 0 ? exit_status::ok : exit_status::damage;
}

int run(const std::vector<std::string>& args, std::ostream& out) {
    if (platform::answer_help_or_version(args.size(), args.empty() ? "" : args[0], "mailcheck",
                                         usage_text, out))
        return exit_status::ok;
    if (args.size() > 1) {
        out << "mailcheck: one mail directory at most\n" << usage_text;
        out.flush();
        return exit_status::not_checked;
    }
    return check_directory(std::filesystem::path(args.empty() ? std::string(".") : args[0]), out);
}

}  // namespace mailcheck
