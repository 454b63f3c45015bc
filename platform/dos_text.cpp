// DOS text reading, the same on every host.
#include "platform/dos_text.h"

#include <cstring>

namespace platform {

namespace {
constexpr char ctrl_z = 26;
}

bool DosTextReader::fill() {
    if (ended_) return false;
    if (pos_ < end_) return true;
    pos_ = 0;
    end_ = 0;
    std::streamsize got = 0;
    try {
        got = source_.sgetn(block_.data(), static_cast<std::streamsize>(block_.size()));
    } catch (...) {
        got = 0;  // a read error ends the data as the end of the file does
    }
    if (got <= 0) {
        ended_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(got);
    return true;
}

int DosTextReader::next_char() {
    if (!fill()) return -1;
    char c = block_[pos_++];
    if (c == ctrl_z) {
        ended_ = true;
        return -1;
    }
    if (c == '\r') {
        // A CR joins the LF that follows it, even across two blocks.
        if (fill() && block_[pos_] == '\n') {
            ++pos_;
            return '\n';
        }
        return '\r';
    }
    return static_cast<unsigned char>(c);
}

std::size_t DosTextReader::read_line(char* buffer, std::size_t size) {
    const std::size_t limit = size - 1;
    std::size_t n = 0;
    while (n < limit && fill()) {
        // Fast path: a run without CR or Ctrl-Z is copied as it stands.
        const char* start = block_.data() + pos_;
        std::size_t span = end_ - pos_;
        if (span > limit - n) span = limit - n;
        const void* lf = std::memchr(start, '\n', span);
        std::size_t run = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1
                             : span;
        const void* cr = std::memchr(start, '\r', run);
        const void* eof = std::memchr(start, ctrl_z, run);
        std::size_t plain = run;
        if (cr) plain = static_cast<std::size_t>(static_cast<const char*>(cr) - start);
        if (eof) {
            std::size_t at = static_cast<std::size_t>(static_cast<const char*>(eof) - start);
            if (at < plain) plain = at;
        }
        std::memcpy(buffer + n, start, plain);
        n += plain;
        pos_ += plain;
        if (plain == run) {
            if (lf) break;
            continue;
        }
        // A CR or Ctrl-Z stands next: take it one byte at a time.
        int c = next_char();
        if (c < 0) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n;
}

bool read_console_line(std::streambuf& console, std::string& line) {
    using traits = std::streambuf::traits_type;
    line.clear();
    bool any = false;
    for (;;) {
        traits::int_type c = console.sbumpc();
        if (traits::eq_int_type(c, traits::eof()) || c == ctrl_z) return any;
        any = true;
        if (c == '\n') return true;
        // A CR ends the line only together with the LF that follows it; the LF of a
        // CR LF typed or piped in is already there when the CR arrives.
        if (c == '\r' && traits::eq_int_type(console.sgetc(), '\n')) {
            console.sbumpc();
            return true;
        }
        line.push_back(traits::to_char_type(c));
    }
}

}  // namespace platform
