// Finding the log's lines: the plain line ends of a run of 64-byte steps, and any line
// put together one run of ordinary characters at a time.
#include "logstat/log_lines.h"

#include <algorithm>
#include <bit>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LOGSTAT_AVX2 1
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

#if defined(LOGSTAT_AVX2)
/// The same 32 bytes at a time, on a processor that has the instructions for it.
[[gnu::target("avx2")]] StepBytes scan_step_avx2(const char* p) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i last_control = _mm256_set1_epi8(ctrl_z);
    StepBytes found{0, 0, 0};
    for (int i = 0; i < 2; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const int shift = 32 * i;
        found.lf |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))} << shift;
        found.cr |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)))} << shift;
        found.control |= std::uint64_t{static_cast<std::uint32_t>(
                             _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, last_control), v)))}
                         << shift;
    }
    return found;
}
#endif

/// bit_counting: the processor counts bits and finds the lowest in one instruction
/// each (std::countr_zero of no bit is 64, on every processor).
template <StepBytes (*scan)(const char*), bool bit_counting>
[[gnu::always_inline]] inline std::size_t find_ends(const char* data, std::size_t from, std::size_t last_step,
                                                    std::size_t steps, std::uint32_t* ends) {
    std::size_t n = 0;
    std::uint64_t cr_before = 0;  // the step before ended in a CR
    for (std::size_t step = from; step <= last_step && steps != 0; step += 64, --steps) {
        const StepBytes found = scan(data + step);
        // A line end is an LF just after a CR; any other byte up to Ctrl-Z that is not
        // a CR just before an LF is not one of a plain line.
        const std::uint64_t line_ends = found.lf & ((found.cr << 1) | cr_before);
        const std::uint64_t lf_after = (found.lf >> 1) | (std::uint64_t{data[step + 64] == '\n'} << 63);
        const std::uint64_t odd = found.control & ~(line_ends | (found.cr & lf_after));
        cr_before = found.cr >> 63;
        // Only the lines that end before the first odd byte.
        std::uint64_t found_ends = odd == 0 ? line_ends : line_ends & ((odd & (~odd + 1)) - 1);
        const auto at = static_cast<std::uint32_t>(step);
        // A usual line of a log is 16 bytes or more: four ends at most in a step,
        // written whether there are or not, and no branch on how many.
        if constexpr (bit_counting) {
            const auto count = static_cast<std::size_t>(std::popcount(found_ends));
            for (std::size_t i = 0; i < 4; ++i) {
                ends[n + i] = at + static_cast<std::uint32_t>(std::countr_zero(found_ends));
                found_ends &= found_ends - 1;
            }
            n += std::min(count, std::size_t{4});
        } else {
            for (std::size_t i = 0; i < 4; ++i) {
                ends[n] = at + static_cast<std::uint32_t>(__builtin_ctzll(found_ends | std::uint64_t{1} << 63));
                n += found_ends != 0;
                found_ends &= found_ends - 1;
            }
        }
        if (found_ends != 0) {
            // Shorter lines: the caller stops at the first of them.
            for (; found_ends != 0; found_ends &= found_ends - 1) {
                ends[n++] = at + static_cast<std::uint32_t>(__builtin_ctzll(found_ends));
            }
            break;
        }
        // An odd byte, or a step with no line end at all: a long line, which the
        // caller may have to take in pieces.
        if (odd != 0 || line_ends == 0) break;
    }
    return n;
}

#if defined(LOGSTAT_AVX2)
[[gnu::target("avx2,bmi,popcnt")]] std::size_t find_ends_avx2(const char* data, std::size_t from,
                                                              std::size_t last_step, std::size_t steps,
                                                              std::uint32_t* ends) {
    return find_ends<scan_step_avx2, true>(data, from, last_step, steps, ends);
}
#endif

}  // namespace

bool can_find_line_ends(LineEndWay way) {
#if defined(LOGSTAT_AVX2)
    // Looked up once: the answer does not change while the program runs.
    // Every processor with AVX2 has these too, but they are asked for all the same.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("popcnt");
    return way == LineEndWay::any_processor || avx2;
#else
    return way == LineEndWay::any_processor;
#endif
}

namespace {

#if defined(LOGSTAT_AVX2)
/// find_control 32 bytes at a time, up to the last whole 32: returns where it stopped,
/// at the first byte from NUL to Ctrl-Z or where fewer than 32 are left.
[[gnu::target("avx2,bmi")]] std::size_t find_control_avx2(const char* p, std::size_t n) {
    const __m256i last_control = _mm256_set1_epi8(ctrl_z);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, last_control), v)))) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    return i;
}
#endif

}  // namespace

std::size_t find_control(const char* p, std::size_t n) {
    // A long line is looked at 32 bytes at a time where the processor can.
    static const LineEndWay way =
        can_find_line_ends(LineEndWay::avx2) ? LineEndWay::avx2 : LineEndWay::any_processor;
    return find_control(way, p, n);
}

std::size_t find_control(LineEndWay way, const char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(LOGSTAT_AVX2)
    if (n >= 32 && way == LineEndWay::avx2 && can_find_line_ends(way)) {
        i = find_control_avx2(p, n);
        if (i < n && static_cast<unsigned char>(p[i]) <= ctrl_z) return i;
    }
#else
    (void)way;
#endif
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

std::size_t find_plain_line_ends(LineEndWay way, const char* data, std::size_t from, std::size_t last_step,
                                 std::size_t steps, std::uint32_t* ends) {
#if defined(LOGSTAT_AVX2)
    if (way == LineEndWay::avx2 && can_find_line_ends(way)) return find_ends_avx2(data, from, last_step, steps, ends);
#else
    (void)way;
#endif
    return find_ends<scan_step, false>(data, from, last_step, steps, ends);
}

std::size_t find_plain_line_ends(const char* data, std::size_t from, std::size_t last_step, std::size_t steps,
                                 std::uint32_t* ends) {
    // The quicker way where the processor has it: a tenth less time for the report of
    // a long log.
    static const LineEndWay way =
        can_find_line_ends(LineEndWay::avx2) ? LineEndWay::avx2 : LineEndWay::any_processor;
    return find_plain_line_ends(way, data, from, last_step, steps, ends);
}

LineTaken take_line(const char* data, std::size_t& pos, std::size_t end, bool more, Line& line) {
    line = Line{pos, 0, false, false, false};
    std::size_t at = pos;
    std::size_t characters = 0;
    for (;;) {
        std::size_t span = end - at;
        if (span > line_limit - characters) span = line_limit - characters;
        const std::size_t plain = find_control(data + at, span);
        at += plain;
        characters += plain;
        if (plain == span) {
            if (characters == line_limit || !more) break;  // a full line, or the last of the data
            return LineTaken::needs_more;
        }
        const char c = data[at];
        if (c == ctrl_z) {
            line.ctrl_z_met = true;
            break;
        }
        if (c == '\n') {
            line.length = at - pos;
            line.ends_in_lf = true;
            pos = at + 1;
            return LineTaken::line;
        }
        if (c == '\r') {
            // A CR joins the LF that follows it.
            if (at + 1 == end && more) return LineTaken::needs_more;
            if (at + 1 < end && data[at + 1] == '\n') {
                line.length = at - pos;
                line.ends_in_lf = true;
                pos = at + 2;
                return LineTaken::line;
            }
        }
        line.kept_nul_or_cr |= c == '\r' || c == '\0';
        ++at;
        ++characters;
    }
    line.length = at - pos;
    pos = at;
    return line.length == 0 ? LineTaken::data_ended : LineTaken::line;
}

}  // namespace logstat
