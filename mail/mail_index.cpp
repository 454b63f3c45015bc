// The record access operations of the mail index and the helpers shared by its readers.
#include "mail/mail_index.h"

#include <algorithm>

namespace mail {

namespace {

std::int64_t record_offset(int n) {
    // Record numbers are signed 16-bit: one past 32767 wraps to a negative offset,
    // which no read or write reaches.
    return static_cast<std::int64_t>(static_cast<std::int16_t>(n)) * 256;
}

}  // namespace

void fill_bytes(std::span<std::uint8_t> buffer, std::uint8_t value, std::size_t count) {
    std::fill_n(buffer.begin(), std::min(count, buffer.size()), value);
}

bool read_record(platform::DosFile& file, int n, Record& buffer) {
    return file.read_at(record_offset(n), buffer) == static_cast<std::ptrdiff_t>(record_size);
}

bool write_record(platform::DosFile& file, int n, const Record& buffer) {
    return file.write_all_at(record_offset(n), buffer);
}

std::uint16_t decimal_value(std::span<const std::uint8_t> text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint16_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = static_cast<std::uint16_t>(value * 10 + (text[i] - '0'));
    }
    return negative ? static_cast<std::uint16_t>(-value) : value;
}

}  // namespace mail
