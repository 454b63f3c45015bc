// The mail index MAIL.DAT, format version 9: 256-byte records with named offsets,
// little-endian 16-bit fields, and the record access operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos_file.h"

namespace mail {

/// The size of every index record and of the message header.
inline constexpr std::size_t record_size = 256;

/// One record of the index (or one message header), byte for byte.
using Record = std::array<std::uint8_t, record_size>;

/// The format version stored at offset 10 of the header record.
inline constexpr std::uint8_t index_version = 9;

/// Offsets (and widths of text fields) of the header record, record 0.
namespace header_record {
inline constexpr std::size_t next_record = 0;
inline constexpr std::size_t first_record = 2;
inline constexpr std::size_t record_count = 4;
inline constexpr std::size_t next_msg_number = 6;
inline constexpr std::size_t aux_msg_number = 8;
inline constexpr std::size_t version = 10;
inline constexpr std::size_t reserved_word = 11;
inline constexpr std::size_t message_count = 13;
inline constexpr std::size_t header_text6 = 15;
inline constexpr std::size_t header_text6_size = 6;
inline constexpr std::size_t header_text4 = 21;
inline constexpr std::size_t header_text4_size = 4;
inline constexpr std::size_t reserved = 25;
}  // namespace header_record

/// Offsets (and widths) of a message record, records 1 to n.
namespace message_record {
inline constexpr std::size_t list_kind = 0;
inline constexpr std::size_t record_number = 1;
inline constexpr std::size_t last_number = 3;
inline constexpr std::size_t msg_number = 5;
inline constexpr std::size_t second_number = 7;
inline constexpr std::size_t msg_type = 9;
inline constexpr std::size_t status_bits = 10;
inline constexpr std::size_t field_a = 11;
inline constexpr std::size_t field_b = 17;
inline constexpr std::size_t field_c = 23;
inline constexpr std::size_t field_d = 29;
inline constexpr std::size_t field_e = 35;
inline constexpr std::size_t field_f = 39;
inline constexpr std::size_t field_size = 6;  ///< field_a to field_d
inline constexpr std::size_t field_e_size = 4;
inline constexpr std::size_t field_f_size = 12;
inline constexpr std::size_t title = 51;
inline constexpr std::size_t title_size = 80;  ///< the NUL included
inline constexpr std::size_t title_max_length = title_size - 1;
inline constexpr std::size_t destinations = 131;
inline constexpr std::size_t dest_entry_size = 6;
inline constexpr std::size_t dest_entries = 16;
inline constexpr std::size_t dest_status = 227;
inline constexpr std::size_t dest_count = 243;
inline constexpr std::size_t reserved = 244;
/// The route text of list kind 2 runs from destinations to the end of the record.
inline constexpr std::size_t route_max_length = record_size - destinations - 1;
}  // namespace message_record

/// What the destination area of a message record holds.
inline constexpr std::uint8_t list_kind_none = 0;
inline constexpr std::uint8_t list_kind_distribution = 1;
inline constexpr std::uint8_t list_kind_route = 2;

/// The byte at offset.
[[nodiscard]] inline std::uint8_t get_u8(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return bytes[offset];
}
/// Stores value at offset.
inline void put_u8(std::span<std::uint8_t> bytes, std::size_t offset, std::uint8_t value) {
    bytes[offset] = value;
}
/// The little-endian 16-bit value at offset (low byte first).
[[nodiscard]] inline std::uint16_t get_u16(std::span<const std::uint8_t> bytes,
                                           std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
/// Stores value at offset as little-endian 16 bits (low byte first).
inline void put_u16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

/// Sets count bytes from the start of buffer to value; a count of 0 does nothing, and
/// a count past the end of buffer stops at its end.
void fill_bytes(std::span<std::uint8_t> buffer, std::uint8_t value, std::size_t count);

/// Reads record n (taken as a signed 16-bit number) of file, from byte n * 256, in one
/// read. Returns true only when all 256 bytes were read; after a short read the buffer
/// holds the bytes that were read over its old contents. The reason of a failed read
/// is in file.error().
[[nodiscard]] bool read_record(platform::DosFile& file, int n, Record& buffer);

/// Writes buffer as record n (taken as a signed 16-bit number) of file, at byte
/// n * 256. Returns true only when all 256 bytes were written; otherwise the reason is
/// in file.error() (a record number past 32767 is an invalid argument).
[[nodiscard]] bool write_record(platform::DosFile& file, int n, const Record& buffer);

/// True for a separator byte: one whose value read as a signed 8-bit number is 32 or
/// less (control characters, the blank, bytes 128 to 255).
[[nodiscard]] inline bool is_separator(std::uint8_t byte) {
    return static_cast<std::int8_t>(byte) <= 32;
}

/// The decimal value of text: leading blanks and tabs skipped, an optional sign, the
/// digits up to the first non-digit or the end of text, taken modulo 65536.
[[nodiscard]] std::uint16_t decimal_value(std::span<const std::uint8_t> text);

}  // namespace mail
