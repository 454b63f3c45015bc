// Standard output by handle, with the reason of a failed write kept.
#include "mailfix/standard_output.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace mailfix {

namespace {

constexpr int standard_output = 1;

/// Writes size bytes in one call; the count written, or -1 with errno set.
long write_some(const char* bytes, std::size_t size) {
#ifdef _WIN32
    return _write(standard_output, bytes, static_cast<unsigned>(size));
#else
    return static_cast<long>(::write(standard_output, bytes, size));
#endif
}

bool is_terminal() {
#ifdef _WIN32
    return _isatty(standard_output) != 0;
#else
    return ::isatty(standard_output) != 0;
#endif
}

}  // namespace

StandardOutput::StandardOutput() : line_at_a_time_(is_terminal()) {
    if (!line_at_a_time_) setp(buffer_.data(), buffer_.data() + buffer_.size());
}

StandardOutput::~StandardOutput() { drain(); }

bool StandardOutput::pipe_closed() const {
    return error_ == std::errc::broken_pipe;
}

bool StandardOutput::drain() {
    const char* next = buffer_.data();
    const char* end = line_at_a_time_ ? next + line_used_ : pptr();
    while (!error_ && next < end) {
        long put = write_some(next, static_cast<std::size_t>(end - next));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            error_ = {errno, std::generic_category()};
        } else if (put == 0) {
            error_ = std::make_error_code(std::errc::no_space_on_device);
        } else {
            next += put;
        }
    }
    // After a failure the rest is dropped: the output is incomplete either way.
    if (line_at_a_time_) {
        line_used_ = 0;
    } else {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    return !error_;
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    if (line_at_a_time_) {
        buffer_[line_used_++] = byte;
        if (byte == '\n' || line_used_ == buffer_.size()) drain();
        return c;
    }
    drain();
    *pptr() = byte;
    pbump(1);
    return c;
}

int StandardOutput::sync() { return drain() ? 0 : -1; }

}  // namespace mailfix
