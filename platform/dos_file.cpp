// Files by handle, the same on every host: an open file read as a stream buffer.
#include "platform/dos_file.h"

namespace platform {

DosFileStreamBuf::int_type DosFileStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::ptrdiff_t got = file_.read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
    if (got <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

}  // namespace platform
