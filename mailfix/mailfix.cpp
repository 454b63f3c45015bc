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

/// The name the list file of `list_name` exists under, looked up once a run.
std::optional<std::string> find_list_file(RebuildState& state, const std::string& list_name) {
    auto it = state.list_files.find(list_name);
    if (it == state.list_files.end()) {
        it = state.list_files
                 .emplace(list_name, platform::find_existing_name(state.directory, list_name))
                 .first;
    }
    return it->second;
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
    struct Keyed {
        std::uint16_t key;
        std::string name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (auto& name : names) {
        auto key = static_cast<std::uint16_t>(message_name_value(name) - base);
        keyed.push_back({key, std::move(name)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].name);
}

void scan_message_files(RebuildState& state, std::ostream& out) {
    out << "Reading directory - ";
    std::vector<std::string> found = platform::find_names_without_extension(state.directory);
    if (found.empty()) {
        out << "No message files are found\n";
        return;
    }
    for (auto& name : found) {
        if (is_message_name(name)) state.name_table.push_back(std::move(name));
    }
    out << "There are " << state.name_table.size() << " message files\n";
    if (state.name_table.empty()) return;
    out << "***Sorting***\n";
    sort_message_names(state.name_table);
    for (std::size_t i = 0; i < state.name_table.size(); ++i) {
        print_name_field(out, state.name_table[i]);
        if ((i + 1) % names_per_line == 0) out << '\n';
    }
    out << '\n';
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

bool read_distribution_list(RebuildState& state, std::ostream& out) {
    mail::Record& message = state.message_record;
    message[mr::list_kind] = mail::list_kind_none;
    if (message[mr::field_c] == ' ') return true;

    const std::string list_name =
        copy_word(std::span<const std::uint8_t>(message).subspan(mr::field_c, mr::field_size),
                  mr::field_size) +
        ".DIS";
    std::optional<std::string> existing = find_list_file(state, list_name);
    platform::DosFile file;
    if (!existing || !file.open(state.directory / *existing, platform::FileMode::read_only)) {
        out << "restored without " << list_name << " (file is not found)\n";
        return false;
    }
    message[mr::list_kind] = mail::list_kind_distribution;

    platform::DosFileStreamBuf bytes(file);
    platform::DosTextReader reader(bytes);
    const std::size_t count = std::min<std::size_t>(message[mr::dest_count], mr::dest_entries);
    char line[list_line_size];
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t length = reader.read_line(line, sizeof line);
        if (length == 0) break;
        for (std::size_t i = 0; i < length; ++i) {
            line[i] = platform::ascii_upper(line[i]);
        }
        parse_callsign(std::string_view(line, length),
                       std::span<std::uint8_t>(message).subspan(
                           mr::destinations + k * mr::dest_entry_size, mr::dest_entry_size));
    }
    (void)file.close();  // the list file was only read
    return true;
}

int rebuild_index(RebuildState& state, std::istream& in, std::ostream& out) {
    const std::string index_file = platform::dos_file_name(state.directory, index_name);
    if (!state.mail_dat.open(state.directory / index_file, platform::FileMode::read_write_create)) {
        out << "MAIL.DAT cannot be opened - process aborted!\n\n";
        out.flush();
        return exit_status::cannot_open_index;
    }

    scan_message_files(state, out);

    for (const std::string& name : state.name_table) {
        out << name << ' ';
        platform::DosFile message_file;
        if (!message_file.open(state.directory / name, platform::FileMode::read_write)) {
            out << " cannot be opened - bypassing this file\n";
            continue;
        }
        if (!mail::read_record(message_file, 0, state.message_header) ||
            !mail::has_converted_marker(state.message_header)) {
            out << " seems to be corrupted - bypassing this file\n";
            (void)message_file.close();  // only read
            // A bad file that cannot be renamed (NAME.BAD exists, say) keeps its name,
            // with no further line.
            std::error_code ignored;
            (void)platform::rename_no_replace(state.directory / name,
                                              state.directory / (name + ".BAD"), ignored);
            continue;
        }
        mail::fill_bytes(state.message_record, 0, state.message_record.size());
        mail::put_u16(state.message_record, mr::record_number, state.record_counter);
        mail::parse_message_header(state.message_header, state.message_record);
        bool restored = true;
        if (state.message_record[mr::list_kind] == mail::list_kind_distribution)
            restored = read_distribution_list(state, out);
        // Not acted on here: mailfix does not yet report a record it could not write.
        (void)mail::write_record(state.mail_dat, state.record_counter, state.message_record);
        ++state.record_counter;
        (void)message_file.close();  // only read
        if (restored) out << "restored\n";
    }

    mail::Record& header = state.header_record;
    mail::fill_bytes(header, 0, header.size());
    const auto written = static_cast<std::uint16_t>(state.record_counter - 1);
    mail::put_u16(header, hr::next_record, state.record_counter);
    mail::put_u16(header, hr::first_record, 1);
    mail::put_u16(header, hr::record_count, written);
    mail::put_u8(header, hr::version, mail::index_version);
    mail::put_u16(header, hr::reserved_word, 0);
    mail::put_u16(header, hr::message_count, written);

    // The last name proposes the next number even when its file was bypassed.
    state.next_msg_number =
        state.name_table.empty()
            ? std::uint16_t{1}
            : static_cast<std::uint16_t>(message_name_value(state.name_table.back()) + 1);
    out << "The next message number will be " << state.next_msg_number << '\n';
    out << "Enter return if OK or new message number  ";
    out.flush();
    state.next_msg_number = read_answer(in, state.next_msg_number);

    mail::put_u16(header, hr::next_msg_number, state.next_msg_number);
    mail::put_u16(header, hr::aux_msg_number, state.next_msg_number);
    // Not acted on here, as with the message records above.
    (void)mail::write_record(state.mail_dat, 0, header);
    const bool closed = state.mail_dat.close();
    out.flush();
    return closed ? exit_status::ok : exit_status::close_failed;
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
