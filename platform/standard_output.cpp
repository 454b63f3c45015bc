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
    if (error_) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return false;
    }
    const char* next = pbase();
    while (next < pptr()) {
        const auto bytes = std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(next), static_cast<std::size_t>(pptr() - next));
        const std::ptrdiff_t put = host::write_file(fd_, bytes, error_);
        if (put <= 0) {
            if (put == 0) error_ = std::make_error_code(std::errc::no_space_on_device);
            setp(buffer_.data(), buffer_.data() + buffer_.size());
            return false;
        }
        next += put;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
}

OutputBuf::int_type OutputBuf::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize OutputBuf::xsputn(const char* text, std::streamsize count) {
    if (error_) return 0;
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

bool StandardOutput::finish(std::string_view program, std::ostream& errors) {
    stream_.flush();
    if (!buffer_.error()) return true;
    errors << program << ": write error: " << buffer_.error().message() << '\n';
    errors.flush();
    return false;
}

}  // namespace platform
