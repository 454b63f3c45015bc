// Standard output through the host's write call, its failure kept and told, the same
// on every host.
#include "platform/standard_output.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "platform/dos_file_host.h"

namespace platform {

OutputBuf::~OutputBuf() {
    // A failure here is no longer anyone's to tell: StandardOutput::finish has flushed.
    (void)drain();
}

bool OutputBuf::drain() {
    const bool written = !error_ && write_through(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written;
}

OutputBuf::int_type OutputBuf::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

bool OutputBuf::write_through(const char* text, std::size_t count) {
    while (count != 0) {
        const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), count);
        const std::ptrdiff_t put = host::write_file(fd_, bytes, error_);
        if (put <= 0) {
            if (put == 0) error_ = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        text += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

std::streamsize OutputBuf::xsputn(const char* text, std::streamsize count) {
    if (error_) return 0;
    if (static_cast<std::size_t>(count) >= buffer_.size()) {
        // A block at least as large as the buffer goes out as it is, in one write
        // where the output takes it, after what was buffered before it.
        if (!drain() || !write_through(text, static_cast<std::size_t>(count))) return 0;
        return count;
    }
    std::streamsize done = 0;
    while (done < count) {
        if (pptr() == epptr() && !drain()) break;
        const std::streamsize room = epptr() - pptr();
        const std::streamsize n = count - done < room ? count - done : room;
        std::memcpy(pptr(), text + done, static_cast<std::size_t>(n));
        pbump(static_cast<int>(n));
        done += n;
    }
    if (error_) return 0;
    return done;
}

int OutputBuf::sync() { return drain() ? 0 : -1; }

StandardOutput::StandardOutput(int fd) : buffer_(fd), stream_(&buffer_) { host::widen_pipe(fd, pipe_room); }

bool StandardOutput::finish(std::string_view program, std::ostream& errors) {
    stream_.flush();
    if (!buffer_.error()) return true;
    errors << program << ": write error: " << buffer_.error().message() << '\n';
    errors.flush();
    return false;
}

}  // namespace platform
