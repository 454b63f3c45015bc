// Fuzz target: an arbitrary message record formatted into a message header and parsed
// back. The header always carries the converted marker, and what a header can carry
// comes back: the numbers, the type, the status letter's bit, the list kind, the text
// columns as the header shows them, and plain titles and destination statuses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/message_header.h"

namespace mr = mail::message_record;

namespace {

void check(bool holds) {
    if (!holds) abort();
}

/// The bytes of the field at offset up to its first NUL or width.
std::string field_value(const mail::Record& record, std::size_t offset, std::size_t width) {
    const auto begin = record.begin() + static_cast<std::ptrdiff_t>(offset);
    return std::string(begin, std::find(begin, begin + static_cast<std::ptrdiff_t>(width), 0));
}

std::string field_bytes(const mail::Record& record, std::size_t offset, std::size_t width) {
    const auto begin = record.begin() + static_cast<std::ptrdiff_t>(offset);
    return std::string(begin, begin + static_cast<std::ptrdiff_t>(width));
}

/// A right-aligned column of width: blanks, then the value.
void check_column(const mail::Record& message, const mail::Record& parsed, std::size_t offset,
                  std::size_t width) {
    const std::string value = field_value(message, offset, width);
    check(field_bytes(parsed, offset, width) == std::string(width - value.size(), ' ') + value);
}

bool is_plain(std::uint8_t byte) { return byte >= 33 && byte <= 126; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mail::Record message{};
    std::copy_n(data, std::min(size, message.size()), message.begin());

    mail::Record header{};
    mail::format_message_header(message, header);
    check(mail::has_converted_marker(header));

    mail::Record parsed{};
    mail::parse_message_header(header, parsed);

    for (std::size_t offset : {mr::msg_number, mr::second_number, mr::last_number})
        check(mail::get_u16(parsed, offset) == mail::get_u16(message, offset));
    check(parsed[mr::msg_type] == message[mr::msg_type]);
    check(parsed[mr::list_kind] == message[mr::list_kind]);
    check(parsed[mr::status_bits] ==
          mail::status_bit_of(static_cast<std::uint8_t>(mail::status_letter(message[mr::status_bits]))));
    for (std::size_t offset : {mr::field_a, mr::field_b, mr::field_c, mr::field_d})
        check_column(message, parsed, offset, mr::field_size);
    check_column(message, parsed, mr::field_e, mr::field_e_size);

    // field_f: a word of plain bytes comes back with a NUL and blanks after it.
    const std::string word = field_value(message, mr::field_f, mr::field_f_size);
    if (std::all_of(word.begin(), word.end(), [](char c) { return is_plain(static_cast<std::uint8_t>(c)); })) {
        std::string expected = word;
        if (!word.empty() && word.size() < mr::field_f_size) expected.push_back('\0');
        expected.resize(mr::field_f_size, ' ');
        check(field_bytes(parsed, mr::field_f, mr::field_f_size) == expected);
    }

    // The route of list kind 2 is never formatted; the other kinds keep a plain title.
    const std::uint8_t kind = message[mr::list_kind];
    const std::string title = field_value(message, mr::title, mr::title_max_length);
    const bool plain_title =
        (title.empty() || static_cast<std::uint8_t>(title[0]) != ' ') &&
        std::all_of(title.begin(), title.end(), [](char c) {
            return c == ' ' || is_plain(static_cast<std::uint8_t>(c));
        });
    if (kind != mail::list_kind_route && plain_title) {
        check(field_value(parsed, mr::title, mr::title_size) == title);
    }

    // Destination statuses that are single digits come back, up to 16 of them.
    if (kind == mail::list_kind_distribution) {
        const std::size_t count = std::min<std::size_t>(message[mr::dest_count], mr::dest_entries);
        const auto status = message.begin() + mr::dest_status;
        if (std::all_of(status, status + static_cast<std::ptrdiff_t>(count),
                        [](std::uint8_t s) { return s <= 9; })) {
            check(parsed[mr::dest_count] == count);
            for (std::size_t k = 0; k < mr::dest_entries; ++k)
                check(parsed[mr::dest_status + k] == (k < count ? message[mr::dest_status + k] : 0));
        }
    }
    return 0;
}
