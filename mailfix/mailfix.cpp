// The message file scan and the index rebuild of mailfix.
#include "mailfix/mailfix.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <istream>
#include <ostream>
#include <streambuf>

#include "mail/message_header.h"
#include "platform/ascii.h"
#include "platform/dos_names.h"
#include "platform/help_version.h"
#include "platform/dos_text.h"

namespace mailfix {

namespace mr = mail::message_record;
namespace hr = mail::header_record;

namespace {

constexpr const char* index_name = "MAIL.DAT";
constexpr std::size_t list_line_size = 256;  // a list line is read 255 characters at a time
constexpr std::size_t names_per_line = 10;

const char usage_text[] =
    "Usage: mailfix\n"
    "Rebuilds the mail index MAIL.DAT of the current directory from the message\n"
    "headers of its message files, and asks for the next message number.\n";

void print_name_field(std::ostream& out, const std::string& name) {
    char field[16];
    if (name.size() < 6) {
        std::snprintf(field, sizeof field, "%6s", name.c_str());
        out << field;
    } else {
        out << name;
    }
}

/// The line for a failure of the host: "mailfix: FILE: REASON".
std::string failure_line(std::string_view file, const std::error_code& why) {
    return "mailfix: " + std::string(file) + ": " + why.message() + "\n";
}

/// True when a message file cannot be opened for reading and writing because of how
/// it is (read-only, not to be opened by this user, gone since the directory was read,
/// a link that leads nowhere or in a loop, a directory after all, or a program that
/// runs from it): it is bypassed as designed. Any other reason (an I/O error) is a
/// failure of the system, told as such.
bool is_designed_bypass(const std::error_code& why) {
    constexpr std::errc designed[] = {
        std::errc::permission_denied,
        std::errc::operation_not_permitted,
        std::errc::read_only_file_system,
        std::errc::no_such_file_or_directory,
        std::errc::not_a_directory,
        std::errc::is_a_directory,
        std::errc::too_many_symbolic_link_levels,
        std::errc::text_file_busy,

    };
    for (std::errc reason : designed) {
        if (why == reason) return true;
    }
    return false;
}

/// True when a list file cannot be opened because there is no such file to read (it
/// went since the directory was read, or the name is a directory's).
bool is_not_found(const std::error_code& why) {
    return why == std::errc::no_such_file_or_directory || why == std::errc::is_a_directory ||
           why == std::errc::not_a_directory;
}

/// Reads the list file called name once: the destination entries of its first lines,
/// each line read as the designed reader reads it (255 characters at a time, a to z
/// as capitals).
ListFile load_list_file(const RebuildState& state, const std::string& name) {
    ListFile list;
    list.name = name;
    platform::DosFile file;
    if (!file.open(state.directory / name, platform::FileMode::read_only)) {
        list.error = file.error();
        return list;
    }
    list.opened = true;
    {
        platform::DosFileStreamBuf bytes(file);
        platform::DosTextReader reader(bytes);
        char line[list_line_size];
        while (list.lines < max_list_lines) {
            std::size_t length = reader.read_line(line, sizeof line);
            if (length == 0) break;
            for (std::size_t i = 0; i < length; ++i) line[i] = platform::ascii_upper(line[i]);
            parse_callsign(std::string_view(line, length), list.entries[list.lines]);
            ++list.lines;
        }
    }
    // The data ended early by a read error, not by the end of the file.
    if (list.lines < max_list_lines) list.error = file.error();
    // Nothing was written through this handle: a failed close loses nothing.
    (void)file.close();
    return list;
}

/// The list file that list_name names, read once a run whatever spelling names it; none
/// when the directory holds no such name.
const ListFile* find_list_file(RebuildState& state, const std::string& list_name) {
    auto [asked, added] = state.list_names.try_emplace(list_name, nullptr);
    if (added) {
        if (std::optional<std::string> existing = state.directory_names.find(list_name)) {
            auto known = state.list_files.find(*existing);
            if (known == state.list_files.end())
                known = state.list_files.emplace(*existing, load_list_file(state, *existing)).first;
            asked->second = &known->second;
        }
    }
    return asked->second;
}

/// Reads the message header of file into header. A file shorter than a header, or one
/// without the converted marker, is corrupted; a read that fails (an I/O error) says
/// nothing about the file.
HeaderRead read_message_header(mail::Record& header, platform::DosFile& file) {
    if (!mail::read_record(file, 0, header))
        return file.error() ? HeaderRead::failed : HeaderRead::corrupted;
    return mail::has_converted_marker(header) ? HeaderRead::valid : HeaderRead::corrupted;
}

/// Writes the waiting message records to MAIL.DAT in one go, then prints the lines
/// waiting for them. When they cannot all be written, prints the lines up to the
/// outcome of the first record not stored, then why, and returns false.
bool store_pending(RebuildState& state, std::ostream& out) {
    PendingRecords& pending = state.pending;
    const std::int64_t start = std::int64_t{pending.first} * mail::record_size;
    if (!pending.bytes.empty() && !state.mail_dat.write_all_at(start, pending.bytes)) {
        // Which of them reached the file is not known: they are written again one by
        // one, so that the run stops at the first record that cannot be stored.
        mail::Record record;
        for (std::size_t k = 0; k < pending.outcome_at.size(); ++k) {
            std::copy_n(pending.bytes.begin() + static_cast<std::ptrdiff_t>(k * record.size()),
                        record.size(), record.begin());
            if (!mail::write_record(state.mail_dat, pending.first + static_cast<int>(k), record)) {
                out << std::string_view(pending.lines).substr(0, pending.outcome_at[k])
                    << failure_line(index_name, state.mail_dat.error());
                return false;
            }
        }
    }
    out << pending.lines;
    pending.first = static_cast<std::uint16_t>(pending.first + pending.outcome_at.size());
    pending.bytes.clear();
    pending.lines.clear();
    pending.outcome_at.clear();
    return true;
}

/// Ends a run whose index was not stored (the reason is already told): MAIL.DAT is
/// closed.
int stop_unstored(RebuildState& state, std::ostream& out) {
    // The index is known not to be stored; a failed close would add nothing.
    (void)state.mail_dat.close();
    out.flush();
    return exit_status::index_not_stored;
}

/// The answer to the next message number prompt, or the proposal when the answer is
/// empty or there is none.
std::uint16_t read_answer(std::istream& in, std::uint16_t proposal) {
    std::streambuf* console = in.rdbuf();
    if (console == nullptr) return proposal;
    std::string answer;
    if (!platform::read_console_line(*console, answer) || answer.empty()) return proposal;
    return mail::decimal_value(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
}

}  // namespace

bool is_message_name(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint16_t message_name_value(std::string_view name) {
    std::uint16_t value = 0;
    for (char c : name) value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
    return value;
}

std::int16_t compare_message_names(std::string_view a, std::string_view b) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(message_name_value(a) - message_name_value(b)));
}

void sort_message_names(std::vector<std::string>& names) {
    if (names.size() < 2) return;
    // The wrap-around comparison is no strict order once the numbers spread over more
    // than 32767, and a sort handed such a comparison may run out of its range. So
    // the numbers are laid on the circle of 16-bit values and counted from the end of
    // its largest empty stretch: where the numbers lie within 32767 of each other that
    // gap is the one outside them, and the order is the comparison's own.
    std::vector<std::uint16_t> values;
    values.reserve(names.size());
    for (const auto& name : names) values.push_back(message_name_value(name));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::uint16_t base = values.front();
    std::uint32_t largest_gap = 65536u + values.front() - values.back();
    for (std::size_t i = 1; i < values.size(); ++i) {
        std::uint32_t gap = static_cast<std::uint32_t>(values[i] - values[i - 1]);
        if (gap > largest_gap) {
            largest_gap = gap;
            base = values[i];
        }
    }
    // The keys are computed again at each comparison, which costs less than a second
    // table of every name.
    auto key = [base](const std::string& name) {
        return static_cast<std::uint16_t>(message_name_value(name) - base);
    };
    std::sort(names.begin(), names.end(), [&key](const std::string& a, const std::string& b) {
        const std::uint16_t key_a = key(a), key_b = key(b);
        return key_a != key_b ? key_a < key_b : a < b;
    });
}

void collect_message_files(RebuildState& state) {
    state.directory_prefix = (state.directory / "").native();
    const std::vector<std::string_view> found = state.directory_names.names_without_extension();
    state.name_table.reserve(static_cast<std::size_t>(
        std::count_if(found.begin(), found.end(), is_message_name)));
    for (std::string_view name : found) {
        if (is_message_name(name)) state.name_table.emplace_back(name);
    }
    sort_message_names(state.name_table);
}

void print_message_files(const RebuildState& state, bool found_any, std::ostream& out) {
    out << "Reading directory - ";
    if (!found_any) {
        out << "No message files are found\n";
        return;
    }
    out << "There are " << state.name_table.size() << " message files\n";
    if (state.name_table.empty()) return;
    out << "***Sorting***\n";
    for (std::size_t i = 0; i < state.name_table.size(); ++i) {
        print_name_field(out, state.name_table[i]);
        if ((i + 1) % names_per_line == 0) out << '\n';
    }
    out << '\n';
}

void scan_message_files(RebuildState& state, std::ostream& out) {
    const bool found_any = !state.directory_names.names_without_extension().empty();
    collect_message_files(state);
    print_message_files(state, found_any, out);
}

std::string copy_word(std::span<const std::uint8_t> source, std::size_t n) {
    std::string word;
    for (std::size_t i = 0; i < n && i < source.size() && !mail::is_separator(source[i]); ++i)
        word.push_back(static_cast<char>(source[i]));
    return word;
}

void parse_callsign(std::string_view line, std::span<std::uint8_t> entry) {
    mail::fill_bytes(entry, ' ', entry.size());
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    for (std::size_t n = 0; n < entry.size() && i < line.size(); ++n, ++i) {
        auto c = static_cast<std::uint8_t>(line[i]);
        if (c == 0 || mail::is_separator(c) || c == '-') break;
        entry[n] = c;
    }
}

ListResult read_distribution_list(RebuildState& state) {
    mail::Record& message = state.message_record;
    message[mr::list_kind] = mail::list_kind_none;
    if (message[mr::field_c] == ' ') return {ListOutcome::restored, "restored\n"};

    const std::string list_name =
        copy_word(std::span<const std::uint8_t>(message).subspan(mr::field_c, mr::field_size),
                  mr::field_size) +
        ".DIS";
    const ListFile* list = find_list_file(state, list_name);
    if (list == nullptr || (!list->opened && is_not_found(list->error)))
        return {ListOutcome::not_found, "restored without " + list_name + " (file is not found)\n"};
    const std::size_t count = std::min<std::size_t>(message[mr::dest_count], mr::dest_entries);
    if (!list->opened || (list->error && list->lines < count)) {
        // The record is stored without the list, as if it were not found, and the run
        // says why.
        return {ListOutcome::unreadable, failure_line(list->name, list->error)};
    }
    message[mr::list_kind] = mail::list_kind_distribution;
    for (std::size_t k = 0; k < count && k < list->lines; ++k) {
        std::copy(list->entries[k].begin(), list->entries[k].end(),
                  message.begin() + static_cast<std::ptrdiff_t>(mr::destinations +
                                                                k * mr::dest_entry_size));
    }
    return {ListOutcome::restored, "restored\n"};
}

std::filesystem::path message_file_path(const std::filesystem::path::string_type& prefix,
                                        std::string_view name) {
    // The same path as directory / name, made from one string: a join takes both
    // apart again, for each of thousands of message files.
    std::filesystem::path::string_type text = prefix;
    text.append(name.begin(), name.end());
    return std::filesystem::path(std::move(text));
}

MessageFileRead read_message_file(const std::filesystem::path& path, OpenFor open_for,
                                  mail::Record& header) {
    MessageFileRead read;
    platform::DosFile message_file;
    if (!message_file.open(path, open_for == OpenFor::rebuild
                                     ? platform::FileMode::read_write
                                     : platform::FileMode::read_only_listed)) {
        read.open_error = message_file.error();
        return read;
    }
    if (open_for == OpenFor::check) {
        read.open_error = platform::test_write_access(path);
        if (read.open_error) {
            read.write_refused = true;
            // Only read: a failed close loses nothing.
            (void)message_file.close();
            return read;
        }
    }
    read.header = read_message_header(header, message_file);
    read.read_error = message_file.error();
    // The message file is only read: a failed close loses nothing.
    (void)message_file.close();
    return read;
}

FilePlan plan_message_file(RebuildState& state, const std::string& name, OpenFor open_for) {
    if (state.directory_prefix.empty()) state.directory_prefix = (state.directory / "").native();
    const MessageFileRead read = read_message_file(
        message_file_path(state.directory_prefix, name), open_for, state.message_header);
    return plan_read_message_file(state, name, read, state.message_header);
}

FilePlan plan_read_message_file(RebuildState& state, const std::string& name,
                                const MessageFileRead& read, const mail::Record& header) {
    FilePlan plan;
    if (read.open_error) {
        plan.error = read.open_error;
        plan.write_refused = read.write_refused;
        if (is_designed_bypass(read.open_error)) {
            plan.action = FileAction::bypass;
            plan.outcome = " cannot be opened - bypassing this file\n";
        } else {
            plan.action = FileAction::unreadable;
            plan.outcome = failure_line(name, read.open_error);
        }
        return plan;
    }
    const HeaderRead header_read = read.header;
    const std::error_code& read_error = read.read_error;
    if (header_read == HeaderRead::failed && read_error == std::errc::is_a_directory) {
        // A directory after all, which the check's open does not look for: the rebuild's
        // open would have been refused, as designed.
        plan.action = FileAction::bypass;
        plan.error = read_error;
        plan.outcome = " cannot be opened - bypassing this file\n";
        return plan;
    }
    if (header_read == HeaderRead::failed) {
        // Not corrupted, only unreadable now: it keeps its name.
        plan.action = FileAction::unreadable;
        plan.error = read_error;
        plan.outcome = failure_line(name, read_error);
        return plan;
    }
    if (header_read == HeaderRead::corrupted) {
        plan.action = FileAction::set_aside;
        plan.outcome = " seems to be corrupted - bypassing this file\n";
        return plan;
    }
    if (state.record_counter > max_message_records) {
        // No record number is left: the file stays as it is.
        plan.action = FileAction::left_out;
        return plan;
    }
    mail::fill_bytes(state.message_record, 0, state.message_record.size());
    mail::put_u16(state.message_record, mr::record_number, state.record_counter);
    mail::parse_message_header(header, state.message_record);
    plan.outcome = "restored\n";
    if (state.message_record[mr::list_kind] == mail::list_kind_distribution) {
        ListResult list = read_distribution_list(state);
        plan.list = list.outcome;
        plan.outcome = std::move(list.line);
    }
    ++state.record_counter;
    return plan;
}

std::uint16_t propose_next_number(const RebuildState& state) {
    // The last name proposes the next number even when its file was bypassed or left
    // out, so that no number of a file in the directory is given out again.
    return state.name_table.empty()
               ? std::uint16_t{1}
               : static_cast<std::uint16_t>(message_name_value(state.name_table.back()) + 1);
}

void plan_header_record(RebuildState& state, std::uint16_t number) {
    mail::Record& header = state.header_record;
    mail::fill_bytes(header, 0, header.size());
    const auto written = static_cast<std::uint16_t>(state.record_counter - 1);
    mail::put_u16(header, hr::next_record, state.record_counter);
    mail::put_u16(header, hr::first_record, 1);
    mail::put_u16(header, hr::record_count, written);
    mail::put_u16(header, hr::next_msg_number, number);
    mail::put_u16(header, hr::aux_msg_number, number);
    mail::put_u8(header, hr::version, mail::index_version);
    mail::put_u16(header, hr::reserved_word, 0);
    mail::put_u16(header, hr::message_count, written);
}

int rebuild_index(RebuildState& state, std::istream& in, std::ostream& out) {
    // One listing of the directory serves the whole run: MAIL.DAT, the message files
    // and every list file are looked up in it.
    const bool listed = state.directory_names.read(state.directory);
    const std::string index_file =
        listed ? state.directory_names.find(index_name).value_or(index_name) : index_name;
    if (!state.mail_dat.open(state.directory / index_file, platform::FileMode::read_write_create)) {
        out << "MAIL.DAT cannot be opened - process aborted!\n\n";
        out.flush();
        return exit_status::cannot_open_index;
    }
    if (!listed) {
        // Without the names of the directory an index would lose messages: the old one
        // stays as it is.
        out << "Reading directory - " << failure_line(state.directory.string(),
                                                       state.directory_names.error());
        // Nothing was written to MAIL.DAT: a failed close loses nothing.
        (void)state.mail_dat.close();
        out.flush();
        return exit_status::directory_unreadable;
    }

    scan_message_files(state, out);

    std::size_t left_out = 0;
    std::string& lines = state.pending.lines;
    state.pending.bytes.reserve(records_per_write * mail::record_size);
    for (const std::string& name : state.name_table) {
        const FilePlan plan = plan_message_file(state, name, OpenFor::rebuild);
        switch (plan.action) {
            case FileAction::unreadable:
                state.incomplete = true;
                [[fallthrough]];
            case FileAction::bypass:
                lines += name + ' ' + plan.outcome;
                break;
            case FileAction::set_aside: {
                lines += name + ' ' + plan.outcome;
                // The records before it are stored before the file is renamed, so that
                // a run that stops leaves every file after the failed record as it was.
                if (!store_pending(state, out)) return stop_unstored(state, out);
                // A bad file that cannot be renamed because NAME.BAD exists keeps its
                // name, as on DOS; any other failure is told.
                const std::string bad_name = name + ".BAD";
                std::error_code why;
                if (!platform::rename_no_replace(state.directory / name,
                                                 state.directory / bad_name, why) &&
                    why != std::errc::file_exists) {
                    lines += failure_line(bad_name, why);
                    state.incomplete = true;
                }
                break;
            }
            case FileAction::left_out:
                // Counted below.
                ++left_out;
                break;
            case FileAction::store:
                if (plan.list == ListOutcome::unreadable) state.incomplete = true;
                lines += name;
                lines += ' ';
                state.pending.outcome_at.push_back(lines.size());
                lines += plan.outcome;
                state.pending.bytes.insert(state.pending.bytes.end(),
                                           state.message_record.begin(),
                                           state.message_record.end());
                if (state.pending.outcome_at.size() == records_per_write &&
                    !store_pending(state, out))
                    return stop_unstored(state, out);
                break;
        }
    }
    if (!store_pending(state, out)) return stop_unstored(state, out);
    if (left_out > 0) {
        out << "mailfix: " << index_name << ": " << left_out
            << " valid message files left out: at most " << max_message_records
            << " records fit\n";
        state.incomplete = true;
    }

    state.next_msg_number = propose_next_number(state);
    out << "The next message number will be " << state.next_msg_number << '\n';
    out << "Enter return if OK or new message number  ";
    out.flush();
    state.next_msg_number = read_answer(in, state.next_msg_number);
    plan_header_record(state, state.next_msg_number);
    const mail::Record& header = state.header_record;

    if (!mail::write_record(state.mail_dat, 0, header)) {
        out << failure_line(index_name, state.mail_dat.error());
        return stop_unstored(state, out);
    }
    // On the disk before the run says it is done; a failed sync is a failed close.
    if (!state.mail_dat.sync()) {
        out << failure_line(index_name, state.mail_dat.error());
        return stop_unstored(state, out);
    }
    if (!state.mail_dat.close()) {
        out << failure_line(index_name, state.mail_dat.error());
        out.flush();
        return exit_status::index_not_stored;
    }
    out.flush();
    return state.incomplete ? exit_status::incomplete : exit_status::ok;
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        const std::filesystem::path& directory) {
    if (platform::answer_help_or_version(args.size(), args.empty() ? "" : args[0], "mailfix",
                                         usage_text, out))
        return exit_status::ok;
    RebuildState state;
    state.directory = directory;
    return rebuild_index(state, in, out);
}

}  // namespace mailfix
