// Formatting a message record into a message header and parsing one back.
#include "mail/message_header.h"

#include <algorithm>
#include <cstring>

namespace mail {

namespace mr = message_record;
namespace hc = header_column;

namespace {

constexpr std::uint8_t blank = ' ';
constexpr std::uint8_t cr = '\r';
constexpr std::uint8_t lf = '\n';

/// Copies width bytes of header from column into message at offset, as they stand.
void copy_column(const Record& header, std::size_t column, Record& message, std::size_t offset,
                 std::size_t width) {
    std::copy_n(header.begin() + static_cast<std::ptrdiff_t>(column), width,
                message.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::uint16_t number_at(const Record& header, std::size_t column) {
    return decimal_value(std::span<const std::uint8_t>(header).subspan(column));
}

bool is_word_byte(std::uint8_t byte) { return byte >= 33 && byte <= 127; }

/// The title of list kinds other than 2: the first word of the header from the end of
/// line 2, where each LF switches between words split at blanks and whole lines.
std::size_t scan_title(const Record& header, std::uint8_t* title, std::size_t max_length) {
    bool whole_line = false;
    bool open = false;
    std::size_t length = 0;
    for (std::size_t i = hc::title_scan; i < header.size() && header[i] != 0; ++i) {
        std::uint8_t byte = header[i];
        if (byte == cr) continue;
        if (byte == lf) whole_line = !whole_line;
        if (!open) {
            if (!is_word_byte(byte)) continue;
            open = true;
        } else if (!is_word_byte(byte) && !whole_line) {
            break;
        }
        if (length < max_length) title[length++] = byte;
    }
    return length;
}

/// Copies header bytes from column up to the first CR, LF or NUL (or the end of the
/// header) to target, at most max_length of them. Returns the number copied.
std::size_t copy_line(const Record& header, std::size_t column, std::uint8_t* target,
                      std::size_t max_length) {
    std::size_t length = 0;
    for (std::size_t i = column; i < header.size(); ++i) {
        std::uint8_t byte = header[i];
        if (byte == cr || byte == lf || byte == 0) break;
        if (length < max_length) target[length++] = byte;
    }
    return length;
}

enum class Align { left, right };

/// The lines of a message header, written from the start of a record as printf writes
/// its conversions.
class HeaderLine {
public:
    explicit HeaderLine(std::uint8_t* start) : at_(start) {}

    void byte(std::uint8_t value) { *at_++ = value; }

    void line_end() {
        byte(cr);
        byte(lf);
    }

    /// "%5u": value right-aligned in five places, blanks before it.
    void number(std::uint16_t value) {
        std::uint8_t digits[5];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<std::uint8_t>('0' + value % 10);
            value = static_cast<std::uint16_t>(value / 10);
        } while (value != 0);
        for (std::size_t k = n; k < sizeof digits; ++k) byte(blank);
        while (n > 0) byte(digits[--n]);
    }

    /// "%W.Ps" (right) or "%-W.Ps" (left): text up to its first NUL, at most precision
    /// bytes, padded with blanks to width.
    void text(const char* text, std::size_t precision, std::size_t width, Align align) {
        std::size_t n = 0;
        while (n < precision && text[n] != '\0') ++n;
        const std::size_t padding = width > n ? width - n : 0;
        if (align == Align::right) blanks(padding);
        std::memcpy(at_, text, n);
        at_ += n;
        if (align == Align::left) blanks(padding);
    }

private:
    void blanks(std::size_t n) {
        std::memset(at_, blank, n);
        at_ += n;
    }

    std::uint8_t* at_;
};

}  // namespace

char status_letter(std::uint8_t status_bits) {
    for (const auto& s : status_letters) {
        if (status_bits & s.bit) return s.letter;
    }
    return no_status_letter;
}

std::uint8_t status_bit_of(std::uint8_t letter) {
    for (const auto& s : status_letters) {
        if (static_cast<std::uint8_t>(s.letter) == letter) return s.bit;
    }
    return 0;
}

bool has_converted_marker(const Record& header) {
    return header[hc::marker] == 0x00 && header[hc::marker + 1] == cr &&
           header[hc::marker + 2] == lf;
}

void format_message_header(const Record& message, Record& header) {
    fill_bytes(header, 0, header.size());
    header[hc::marker + 1] = cr;
    header[hc::marker + 2] = lf;

    char status_string[hc::status_string_size];
    std::memset(status_string, ' ', hc::status_string_size);
    const std::size_t count = std::min<std::size_t>(message[mr::dest_count], mr::dest_entries);
    for (std::size_t k = 0; k < count; ++k) {
        status_string[k] = static_cast<char>('0' + message[mr::dest_status + k]);
    }

    auto text = [&](std::size_t offset) {
        return reinterpret_cast<const char*>(message.data() + offset);
    };
    // The lines as "%5u %c%c %5u %6.6s %6.6s %6.6s %6.6s %4.4s %-12.12s %5u\r\n%c
    // %16.16s\r\n%.*s\r\n" would print them (the title's precision 79), put together
    // here without a format to read for each of thousands of messages. Every text is
    // bounded by its precision: the fields need no terminator, and a title without one
    // within its 80 bytes is cut at 79 characters. The lines take at most 169 bytes
    // and never reach the marker.
    HeaderLine line(header.data());
    line.number(get_u16(message, mr::msg_number));
    line.byte(' ');
    line.byte(message[mr::msg_type]);
    line.byte(static_cast<std::uint8_t>(status_letter(message[mr::status_bits])));
    line.byte(' ');
    line.number(get_u16(message, mr::second_number));
    for (std::size_t field : {mr::field_a, mr::field_b, mr::field_c, mr::field_d}) {
        line.byte(' ');
        line.text(text(field), mr::field_size, mr::field_size, Align::right);
    }
    line.byte(' ');
    line.text(text(mr::field_e), mr::field_e_size, mr::field_e_size, Align::right);
    line.byte(' ');
    line.text(text(mr::field_f), mr::field_f_size, mr::field_f_size, Align::left);
    line.byte(' ');
    line.number(get_u16(message, mr::last_number));
    line.line_end();
    line.byte(static_cast<std::uint8_t>('0' + message[mr::list_kind]));
    line.byte(' ');
    line.text(status_string, hc::status_string_size, hc::status_string_size, Align::right);
    line.line_end();
    line.text(text(mr::title), mr::title_max_length, 0, Align::left);
    line.line_end();
}

void parse_message_header(const Record& header, Record& message) {
    put_u16(message, mr::msg_number, number_at(header, hc::msg_number));
    put_u16(message, mr::second_number, number_at(header, hc::second_number));
    put_u16(message, mr::last_number, number_at(header, hc::last_number));
    message[mr::msg_type] = header[hc::msg_type];
    message[mr::status_bits] = status_bit_of(header[hc::status_letter]);

    copy_column(header, hc::field_a, message, mr::field_a, mr::field_size);
    copy_column(header, hc::field_b, message, mr::field_b, mr::field_size);
    copy_column(header, hc::field_c, message, mr::field_c, mr::field_size);
    copy_column(header, hc::field_d, message, mr::field_d, mr::field_size);
    copy_column(header, hc::field_e, message, mr::field_e, mr::field_e_size);

    fill_bytes(std::span<std::uint8_t>(message).subspan(mr::field_f), blank, mr::field_f_size);
    if (header[hc::field_f] != blank) {
        std::size_t n = 0;
        while (n < mr::field_f_size && !is_separator(header[hc::field_f + n])) {
            message[mr::field_f + n] = header[hc::field_f + n];
            ++n;
        }
        if (n < mr::field_f_size) message[mr::field_f + n] = 0;
    }

    const std::uint8_t list_kind = static_cast<std::uint8_t>(header[hc::list_kind] - '0');
    message[mr::list_kind] = list_kind;

    std::uint8_t* title = message.data() + mr::title;
    std::size_t title_length = 0;
    if (list_kind == list_kind_distribution) {
        std::uint8_t count = 0;
        for (std::size_t k = 0; k < hc::status_string_size; ++k) {
            std::uint8_t place = header[hc::status_string + k];
            if (place == blank) continue;
            message[mr::dest_status + k] = static_cast<std::uint8_t>(place - '0');
            ++count;
        }
        message[mr::dest_count] = count;
    }
    if (list_kind == list_kind_route) {
        std::uint8_t* route = message.data() + mr::destinations;
        std::size_t route_length =
            copy_line(header, hc::status_string, route, mr::route_max_length);
        route[route_length] = 0;
        // Line 3 follows the first LF after the list kind; without one there is none.
        const std::uint8_t* begin = header.data() + hc::list_kind;
        const std::uint8_t* end = header.data() + header.size();
        const std::uint8_t* nul = std::find(begin, end, 0);
        const std::uint8_t* newline = std::find(begin, nul, lf);
        if (newline != nul) {
            title_length = copy_line(header, static_cast<std::size_t>(newline + 1 - header.data()),
                                     title, mr::title_max_length);
        }
    } else {
        title_length = scan_title(header, title, mr::title_max_length);
    }
    title[title_length] = 0;
}

}  // namespace mail
