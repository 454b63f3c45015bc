// Finding the log's lines: the plain line ends of a run of 64-byte steps, and any line
// put together one run of ordinary characters at a time.
#include "logstat/log_lines.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logstat {

namespace {

/// Where among 64 bytes the LFs, the CRs and all bytes from NUL to Ctrl-Z are, a bit each.
struct StepBytes {
    std::uint64_t lf, cr, control;
};

StepBytes scan_step(const char* p) {
    StepBytes found{0, 0, 0};
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i last_control = _mm_set1_epi8(ctrl_z);
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        auto bits = [i](__m128i hit) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * i);
        };
        found.lf |= bits(_mm_cmpeq_epi8(v, lf));
        found.cr |= bits(_mm_cmpeq_epi8(v, cr));
        // A byte is at most Ctrl-Z (unsigned) when the smaller of it and Ctrl-Z is itself.
        found.control |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
    }
#else
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        found.lf |= std::uint64_t{c == '\n'} << i;
        found.cr |= std::uint64_t{c == '\r'} << i;
        found.control |= std::uint64_t{c <= ctrl_z} << i;
    }
#endif
    return found;
}

}  // namespace

std::size_t find_control(const char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i last_control = _mm_set1_epi8(ctrl_z);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v)))) {
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
    }
#endif
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) <= ctrl_z) return i;
    }
    return n;
}

std::size_t find_plain_line_ends(const char* data, std::size_t from, std::size_t last_step,
                                 std::size_t steps, std::uint32_t* ends) {
    std::size_t n = 0;
    for (std::size_t step = from; step <= last_step && steps != 0; step += 64, --steps) {
        const StepBytes found = scan_step(data + step);
        // Every LF ends a line; any other byte up to Ctrl-Z but a CR just before an LF
        // is not one of a plain line.
        const std::uint64_t lf_after = (found.lf >> 1) | (std::uint64_t{data[step + 64] == '\n'} << 63);
        const std::uint64_t odd = found.control & ~(found.lf | (found.cr & lf_after));
        // Only the lines that end before the first odd byte.
        std::uint64_t found_ends = odd == 0 ? found.lf : found.lf & ((odd & (~odd + 1)) - 1);
        const auto at = static_cast<std::uint32_t>(step);
        // A usual line of a log is 16 bytes or more: four ends at most in a step,
        // written whether there are or not, and no branch on how many.
        for (std::size_t i = 0; i < 4; ++i) {
            ends[n] = at + static_cast<std::uint32_t>(__builtin_ctzll(found_ends | std::uint64_t{1} << 63));
            n += found_ends != 0;
            found_ends &= found_ends - 1;
        }
        if (found_ends != 0) {
            // Shorter lines: the caller stops at the first of them.
            for (; found_ends != 0; found_ends &= found_ends - 1) {
                ends[n++] = at + static_cast<std::uint32_t>(__builtin_ctzll(found_ends));
            }
            break;
        }
        if (odd != 0) break;
    }
    return n;
}

LineTaken take_line(const char* data, std::size_t& pos, std::size_t end, bool more, char* line,
                    std::size_t& n, bool& ctrl_z_met) {
    std::size_t at = pos;
    n = 0;
    while (n < line_limit) {
        std::size_t span = end - at;
        if (span > line_limit - n) span = line_limit - n;
        const std::size_t plain = find_control(data + at, span);
        std::memcpy(line + n, data + at, plain);
        n += plain;
        at += plain;
        if (plain == span) {
            if (n == line_limit || !more) break;  // a full line, or the last of the data
            return LineTaken::needs_more;
        }
        const char c = data[at];
        if (c == ctrl_z) {
            ctrl_z_met = true;
            break;
        }
        if (c == '\r') {
            // A CR joins the LF that follows it.
            if (at + 1 == end && more) return LineTaken::needs_more;
            if (at + 1 < end && data[at + 1] == '\n') {
                line[n++] = '\n';
                at += 2;
                break;
            }
        }
        line[n++] = c;
        ++at;
        if (c == '\n') break;
    }
    line[n] = '\0';
    pos = at;
    return n == 0 ? LineTaken::data_ended : LineTaken::line;
}

}  // namespace logstat
