// The version-8 mail index that mailconv reads: a chain of 256-byte message records
// behind a header record, each message naming at most one destination record.
#pragma once

#include <cstddef>

namespace mailconv {

/// The lowest format version mailconv converts, stored at offset 14 of record 0.
inline constexpr unsigned v8_index_version = 8;

/// Offsets (and widths of text fields) of the version-8 header record, record 0.
namespace v8_header_record {
inline constexpr std::size_t v8_first = 2;
inline constexpr std::size_t v8_next_msg_number = 10;
inline constexpr std::size_t v8_aux_msg_number = 12;
inline constexpr std::size_t v8_version = 14;
inline constexpr std::size_t v8_message_count = 17;
inline constexpr std::size_t v8_header_text6 = 19;
inline constexpr std::size_t v8_header_text4 = 25;
}  // namespace v8_header_record

/// Offsets of a version-8 message record. The text fields have the widths of their
/// counterparts in the current message record.
namespace v8_message_record {
inline constexpr std::size_t v8_next = 0;
inline constexpr std::size_t v8_dest_record = 4;
inline constexpr std::size_t v8_last_number = 8;
inline constexpr std::size_t v8_msg_number = 10;
inline constexpr std::size_t v8_second_number = 12;
inline constexpr std::size_t v8_msg_type = 14;
inline constexpr std::size_t v8_status_bits = 15;
inline constexpr std::size_t v8_field_a = 16;
inline constexpr std::size_t v8_field_b = 22;
inline constexpr std::size_t v8_field_c = 28;
inline constexpr std::size_t v8_field_d = 34;
inline constexpr std::size_t v8_field_e = 40;
inline constexpr std::size_t v8_field_f = 44;
/// NUL-terminated; it may run to the end of the record.
inline constexpr std::size_t v8_title = 56;
}  // namespace v8_message_record

/// Offsets of a version-8 destination record.
namespace v8_destination_record {
inline constexpr std::size_t v8_destinations = 2;  ///< entry i at 2 + 6 * i
inline constexpr std::size_t v8_dest_entries = 35;
inline constexpr std::size_t v8_dest_status = 212;  ///< entry i's status at 212 + i
inline constexpr std::size_t v8_dest_count = 247;
}  // namespace v8_destination_record

}  // namespace mailconv
