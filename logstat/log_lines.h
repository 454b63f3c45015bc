// Reading the log line by line as the DOS fgets did, in one pass over each block of
// the file, so that a log of millions of lines reads about as fast as it can be counted.
#pragma once

#include <array>
#include <cstddef>
#include <streambuf>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logstat {

/// The lines of a DOS text file, exactly as platform::DosTextReader::read_line gives
/// them for a 256-byte buffer: at most 255 characters, stopping after a line feed; a
/// CR LF pair reads as LF, a lone CR is kept, a Ctrl-Z ends the data, NUL bytes are
/// kept. A line that lies whole in the block read from the file is handed out where
/// it lies; any other is put together in the caller's buffer.
class LogLineReader {
public:
    static constexpr std::size_t line_limit = 255;

    explicit LogLineReader(std::streambuf& source) : source_(source) {}
    LogLineReader(const LogLineReader&) = delete;
    LogLineReader& operator=(const LogLineReader&) = delete;

    /// Reads the next line and returns where its n characters are: in the reader's
    /// block or in buffer (at least 256 bytes). The caller may change them until the
    /// next call. Either the line ends in LF or the byte after it is a NUL that may be
    /// overwritten too. n is 0 at the end of the data.
    char* read_line(char* buffer, std::size_t& n) {
        nul_or_cr_ = false;
        // The usual line, whole in the block and ending in LF or CR LF, in one step.
        if (!ended_ && end_ - pos_ > line_limit + 1) {
            char* start = block_.data() + pos_;
            std::size_t k = find_special(start, line_limit);
            if (k < line_limit) {
                if (start[k] == '\n') {
                    pos_ += k + 1;
                    n = k + 1;
                    return start;
                }
                if (start[k] == '\r' && start[k + 1] == '\n') {
                    start[k] = '\n';
                    pos_ += k + 2;
                    n = k + 1;
                    return start;
                }
            }
        }
        n = read_line_slowly(buffer);
        return buffer;
    }

    /// True when the line last read holds a NUL byte or a CR that was kept.
    bool line_has_nul_or_cr() const { return nul_or_cr_; }

private:
    static constexpr char ctrl_z = 26;

    /// The index of the first LF, CR, Ctrl-Z or NUL among the n bytes at p, or n. Up
    /// to 31 bytes past p + n may be loaded and ignored: the block has room for them.
    static std::size_t find_special(const char* p, std::size_t n) {
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i eof = _mm_set1_epi8(ctrl_z);
        const __m128i nul = _mm_setzero_si128();
        auto hits = [&](std::size_t at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, eof), _mm_cmpeq_epi8(v, nul)));
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        // 32 bytes a step: most lines end within the first, whatever their length,
        // so the step count rarely changes from one line to the next.
        for (std::size_t i = 0; i < n; i += 32) {
            if (unsigned mask = hits(i) | hits(i + 16) << 16) {
                std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
                return at < n ? at : n;
            }
        }
        return n;
#else
        for (std::size_t i = 0; i < n; ++i) {
            char c = p[i];
            if (c == '\n' || c == '\r' || c == ctrl_z || c == '\0') return i;
        }
        return n;
#endif
    }

    /// Any line: put together in buffer, one run of ordinary characters at a time.
    std::size_t read_line_slowly(char* buffer);
    /// True while there is data to take: the block still holds some, or a new one came.
    bool fill() { return !ended_ && (pos_ < end_ || refill()); }
    bool refill();

    static constexpr std::size_t block_size = 64 * 1024;
    /// Room past the block's end for a 32-byte step that starts inside it.
    static constexpr std::size_t slack = 32;

    std::streambuf& source_;
    std::array<char, block_size + slack> block_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool nul_or_cr_ = false;
};

}  // namespace logstat
