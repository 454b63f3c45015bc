// logstat's standard output through the C stream, which keeps the host's line ends.
#include "logstat/standard_output.h"

#include <cerrno>
#include <cstring>

namespace logstat {

StandardOutput::StandardOutput(std::FILE* stream) : stream_(stream) {
    // The buffer here is the only one: each piece goes straight to the system, and a
    // failure comes back with its reason at once.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool StandardOutput::write_out(const char* s, std::size_t n) {
    if (error_) return false;
    if (n == 0) return true;
    errno = 0;
    if (std::fwrite(s, 1, n, stream_) != n) {
        // A stream that fails without a reason is told as an I/O error.
        error_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return false;
    }
    return true;
}

bool StandardOutput::write_buffered() {
    const auto n = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return write_out(buffer_.data(), n);
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
    if (!write_buffered()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize StandardOutput::xsputn(const char* s, std::streamsize n) {
    const auto size = static_cast<std::size_t>(n);
    const auto room = static_cast<std::size_t>(epptr() - pptr());
    if (size <= room) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(size));
        return n;
    }
    // A piece larger than the room left: what is buffered first, then the piece.
    if (!write_buffered()) return 0;
    if (size < buffer_.size()) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(size));
        return n;
    }
    return write_out(s, size) ? n : 0;
}

int StandardOutput::sync() { return write_buffered() ? 0 : -1; }

bool StandardOutput::finish() {
    if (!write_buffered()) return false;
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
        if (!error_) error_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return false;
    }
    return !error_;
}

}  // namespace logstat
