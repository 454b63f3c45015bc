// The message header: the 256-byte text copy of a message record at the start of each
// message file, its two directions, and the status letters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mail/mail_index.h"

namespace mail {

/// A status bit of the message record and the letter that shows it.
struct StatusLetter {
    std::uint8_t bit;
    char letter;
};

/// The lettered status bits in order of precedence: the first whose bit is set gives
/// the letter of a message header. Reading a header back, a letter sets its bit alone.
inline constexpr std::array<StatusLetter, 5> status_letters = {{
    {0x04, 'K'},
    {0x01, 'Y'},
    {0x40, 'H'},
    {0x02, 'F'},
    {0x20, 'O'},
}};

/// The letter shown when none of the lettered bits is set.
inline constexpr char no_status_letter = 'N';

/// The status letter of status_bits, by the precedence of status_letters.
[[nodiscard]] char status_letter(std::uint8_t status_bits);

/// The status bit that letter stands for; 0 for N and every other byte.
[[nodiscard]] std::uint8_t status_bit_of(std::uint8_t letter);

/// Columns of the message header (counted from its first byte).
namespace header_column {
inline constexpr std::size_t msg_number = 0;
inline constexpr std::size_t msg_type = 6;
inline constexpr std::size_t status_letter = 7;
inline constexpr std::size_t second_number = 9;
inline constexpr std::size_t field_a = 15;
inline constexpr std::size_t field_b = 22;
inline constexpr std::size_t field_c = 29;
inline constexpr std::size_t field_d = 36;
inline constexpr std::size_t field_e = 43;
inline constexpr std::size_t field_f = 48;
inline constexpr std::size_t last_number = 61;
inline constexpr std::size_t list_kind = 68;
inline constexpr std::size_t status_string = 70;
inline constexpr std::size_t status_string_size = 16;
inline constexpr std::size_t title_scan = 86;
/// The converted marker 0x00, CR, LF stands in the last three bytes.
inline constexpr std::size_t marker = 253;
}  // namespace header_column

/// True when bytes 253, 254 and 255 of header are 0x00, 0x0D and 0x0A.
[[nodiscard]] bool has_converted_marker(const Record& header);

/// Builds the message header of message (a message record) in header: three CR LF
/// lines, 0 bytes after them, the converted marker at the end. Text fields are read up
/// to their first NUL or their width; a title is cut at 79 characters.
void format_message_header(const Record& message, Record& header);

/// Fills message, which the caller cleared, from header, which carries the converted
/// marker: everything but record_number and, for list kind 1, the destination
/// entries. A title over 79 characters or a route text over 124 is cut there.
void parse_message_header(const Record& header, Record& message);

}  // namespace mail
