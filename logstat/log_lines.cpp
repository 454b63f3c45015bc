// Reading the log's lines: the lines that do not lie whole in one block, or that hold
// a lone CR, a NUL or a Ctrl-Z, put together one run of ordinary characters at a time.
#include "logstat/log_lines.h"

#include <cstdint>
#include <cstring>


namespace logstat {

namespace {

/// Copies a run of up to 255 bytes between buffers that do not overlap. Runs are
/// short: a few wide moves, overlapping at the end, beat a general copy here.
void copy_run(char* to, const char* from, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
        return;
    }
#endif
    if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

}  // namespace

bool LogLineReader::refill() {
    pos_ = 0;
    end_ = 0;
    whole_line_end_ = 0;
    std::ptrdiff_t got = 0;
    if (file_ != nullptr) {
        got = file_->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(block_.data()),
                                                  block_size));
        if (got < 0) error_ = file_->error();
    } else {
        try {
            got = static_cast<std::ptrdiff_t>(
                stream_->sgetn(block_.data(), static_cast<std::streamsize>(block_size)));
        } catch (...) {
            got = 0;  // a stream that fails ends the data as the end of the file does
        }
    }
    if (got <= 0) {
        ended_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(got);
    if (end_ > line_limit + 1) whole_line_end_ = end_ - (line_limit + 1);
    return true;
}

std::size_t LogLineReader::read_line_slowly(char* buffer) {
    std::size_t n = 0;
    while (n < line_limit && fill()) {
        std::size_t span = end_ - pos_;
        if (span > line_limit - n) span = line_limit - n;
        const char* start = block_.data() + pos_;
        std::size_t plain = find_special(start, span);
        copy_run(buffer + n, start, plain);
        n += plain;
        pos_ += plain;
        if (plain == span) continue;  // the block or the line's room ran out
        char c = block_[pos_++];
        if (c == '\n') {
            buffer[n++] = '\n';
            break;
        }
        if (c == ctrl_z) {
            ended_ = true;
            whole_line_end_ = 0;
            break;
        }
        if (c == '\0') {
            nul_or_cr_ = true;
            buffer[n++] = '\0';
            continue;
        }
        // A CR joins the LF that follows it, even across two blocks.
        if (fill() && block_[pos_] == '\n') {
            ++pos_;
            buffer[n++] = '\n';
            break;
        }
        nul_or_cr_ = true;
        buffer[n++] = '\r';
    }
    buffer[n] = '\0';
    return n;
}

}  // namespace logstat
