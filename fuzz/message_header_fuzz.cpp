// Fuzz target: parse_message_header over an arbitrary 256-byte header. Whatever the
// header, the title ends within its field, a route text within the record, and the
// reserved bytes of the other list kinds stay 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mail/message_header.h"

namespace mr = mail::message_record;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mail::Record header{};
    std::copy_n(data, std::min(size, header.size()), header.begin());
    (void)mail::has_converted_marker(header);

    mail::Record message{};
    mail::parse_message_header(header, message);

    const auto title = message.begin() + mr::title;
    if (std::find(title, title + mr::title_size, 0) == title + mr::title_size) abort();
    if (message[mr::list_kind] == mail::list_kind_route) {
        const auto route = message.begin() + mr::destinations;
        if (std::find(route, message.end(), 0) == message.end()) abort();
    } else if (std::any_of(message.begin() + mr::reserved, message.end(),
                           [](std::uint8_t b) { return b != 0; })) {
        abort();
    }
    if (mail::get_u16(message, mr::record_number) != 0) abort();  // the caller's to set
    return 0;
}
