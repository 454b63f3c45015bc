// Reading the log's lines: the lines that do not lie whole in one block, or that hold
// a lone CR, a NUL or a Ctrl-Z, put together one run of ordinary characters at a time;
// the plain line ends of a block; and a long log's blocks read ahead on a thread.
#include "logstat/log_lines.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/processors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LOGSTAT_AVX2 1
#endif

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


/// Where among 64 bytes the LFs, the CRs and all bytes from NUL to Ctrl-Z are, a bit each.
struct StepBytes {
    std::uint64_t lf, cr, control;
};

constexpr char ctrl_z = 26;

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
[[gnu::target("avx2,bmi")]] StepBytes scan_step_avx2(const char* p) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i last_control = _mm256_set1_epi8(ctrl_z);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    StepBytes found;
    found.lf = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf))) |
               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf)))} << 32;
    found.cr = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, cr))) |
               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, cr)))} << 32;
    found.control =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(low, last_control), low))) |
        std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(high, last_control), high)))}
            << 32;
    return found;
}
#endif

#if defined(LOGSTAT_AVX2)
/// The same 64 bytes at a time, on a processor that has the instructions for it.
[[gnu::target("avx512bw,bmi")]] StepBytes scan_step_avx512(const char* p) {
    const __m512i bytes = _mm512_loadu_si512(p);
    StepBytes found;
    found.lf = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
    found.cr = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
    found.control = _mm512_cmple_epu8_mask(bytes, _mm512_set1_epi8(ctrl_z));
    return found;
}
#endif

/// The LFs of the plain lines from position from of the block on, in whole 64-byte
/// steps up to last_step (the byte after each step is in the data too).
template <StepBytes (*scan)(const char*)>
[[gnu::always_inline]] inline std::size_t find_line_ends(const char* block, std::size_t from,
                                                         std::size_t last_step, std::uint32_t* ends) {
    std::size_t n = 0;
    std::uint64_t cr_before = 0;  // the step before ended in a CR
    for (std::size_t step = from; step <= last_step; step += 64) {
        const StepBytes found = scan(block + step);
        // A line end is an LF just after a CR; any other byte up to Ctrl-Z that is not
        // a CR just before an LF is not one of a plain line.
        const std::uint64_t line_ends = found.lf & ((found.cr << 1) | cr_before);
        const std::uint64_t lf_after = (found.lf >> 1) | (std::uint64_t{block[step + 64] == '\n'} << 63);
        const std::uint64_t odd = found.control & ~(line_ends | (found.cr & lf_after));
        cr_before = found.cr >> 63;
        // Only the lines that end before the first odd byte.
        std::uint64_t found_ends = odd == 0 ? line_ends : line_ends & ((odd & (~odd + 1)) - 1);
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

#if defined(LOGSTAT_AVX2)
[[gnu::target("avx2,bmi")]] std::size_t find_line_ends_avx2(const char* block, std::size_t from,
                                                           std::size_t last_step, std::uint32_t* ends) {
    return find_line_ends<scan_step_avx2>(block, from, last_step, ends);
}

[[gnu::target("avx512bw,bmi")]] std::size_t find_line_ends_avx512(const char* block, std::size_t from,
                                                                 std::size_t last_step, std::uint32_t* ends) {
    return find_line_ends<scan_step_avx512>(block, from, last_step, ends);
}
#endif

}  // namespace

bool can_find_line_ends(LineEndWay way) {
#if defined(LOGSTAT_AVX2)
    // Looked up once: the answers do not change while the program runs.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    static const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi");
    switch (way) {
        case LineEndWay::any_processor: return true;
        case LineEndWay::avx2: return avx2;
        case LineEndWay::avx512: return avx512;
    }
    return false;
#else
    return way == LineEndWay::any_processor;
#endif
}

LineEndWay best_line_end_way() {
    static const LineEndWay best = can_find_line_ends(LineEndWay::avx512) ? LineEndWay::avx512
                                   : can_find_line_ends(LineEndWay::avx2) ? LineEndWay::avx2
                                                                          : LineEndWay::any_processor;
    return best;
}

std::size_t find_plain_line_ends(LineEndWay way, const char* block, std::size_t from, std::size_t last_step,
                                 std::uint32_t* ends) {
#if defined(LOGSTAT_AVX2)
    if (way == LineEndWay::avx512 && can_find_line_ends(way)) return find_line_ends_avx512(block, from, last_step, ends);
    if (way == LineEndWay::avx2 && can_find_line_ends(way)) return find_line_ends_avx2(block, from, last_step, ends);
#else
    (void)way;
#endif
    return find_line_ends<scan_step>(block, from, last_step, ends);
}

/// The blocks read ahead of the reader on a thread of its own: a ring of them, each
/// handed to the reader once read and back to the thread once the reader is done.
struct LogLineReader::ReadAhead {
    static constexpr std::uint32_t blocks = 8;
    /// Where a block's first line starts is not known ahead.
    static constexpr std::size_t unknown = ~std::size_t{0};

    struct Block {
        std::array<char, block_size + slack> bytes{};
        std::ptrdiff_t got = 0;
        std::error_code error;
        /// Where its first whole line is thought to start, and the plain line ends
        /// from there on.
        std::size_t first_line = unknown;
        std::size_t found = 0;
        std::array<std::uint32_t, most_plain_line_ends> ends{};
    };

    std::array<Block, blocks> ring;
    /// Under mutex: the blocks read so far and the blocks the reader is done with (each
    /// counts on; a block's place in the ring is its number modulo the ring's size),
    /// whether the thread waits for room, and whether it is to stop.
    std::mutex mutex;
    std::condition_variable room;
    std::condition_variable ready;
    std::uint32_t filled = 0;
    std::uint32_t freed = 0;
    bool waiting_for_room = false;
    bool stop = false;
    /// The reader's own: how many blocks it has taken, and whether it holds the last.
    std::uint32_t taken = 0;
    bool holding = false;
    std::thread thread;

    /// Reads block after block into the ring while the reader takes them; byte_before
    /// is the last byte before the first of them.
    void run(platform::DosFile& file, char byte_before) {
        const LineEndWay way = best_line_end_way();
        for (std::uint32_t n = 0;; ++n) {
            // With the ring full, wait until half of it is free again: the reader
            // then wakes this thread once for several blocks.
            {
                std::unique_lock lock(mutex);
                if (n - freed == blocks) {
                    // With the ring full, wait until half of it is free again: the
                    // reader then wakes this thread once for several blocks.
                    waiting_for_room = true;
                    room.wait(lock, [&] { return stop || n - freed <= blocks / 2; });
                    waiting_for_room = false;
                }
                if (stop) return;
            }
            Block& block = ring[n % blocks];
            block.got = file.read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(block.bytes.data()),
                                                          block_size));
            block.error = block.got < 0 ? file.error() : std::error_code();
            block.first_line = unknown;
            block.found = 0;
            if (block.got > 0) {
                const auto got = static_cast<std::size_t>(block.got);
                // The line that the block before left open ends at this block's first LF
                // (a CR just before it joins it): where the reader is likely to start
                // reading this block line by line. It checks.
                if (byte_before == '\n') {
                    block.first_line = 0;
                } else if (const void* lf = std::memchr(block.bytes.data(), '\n', std::min(got, line_limit))) {
                    block.first_line = static_cast<std::size_t>(static_cast<const char*>(lf) - block.bytes.data()) + 1;
                }
                if (block.first_line != unknown && got >= block.first_line + 65) {
                    block.found = find_plain_line_ends(way, block.bytes.data(), block.first_line, got - 65,
                                                       block.ends.data());
                }
                byte_before = block.bytes[got - 1];
            }
            {
                std::lock_guard lock(mutex);
                filled = n + 1;
            }
            ready.notify_one();
            if (block.got <= 0) return;
        }
    }

    /// Hands the block that the reader holds back, if any, and waits for the next.
    Block& next() {
        std::unique_lock lock(mutex);
        if (holding) {
            ++freed;
            if (waiting_for_room && filled - freed <= blocks / 2) room.notify_one();
        }
        ready.wait(lock, [&] { return filled != taken; });
        holding = true;
        return ring[taken++ % blocks];
    }

    /// The block that the reader holds.
    const Block& held() const { return ring[(taken - 1) % blocks]; }

    ~ReadAhead() {
        if (!thread.joinable()) return;
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        room.notify_one();
        thread.join();
    }
};

LogLineReader::LogLineReader(std::streambuf& source) : stream_(&source) {}

LogLineReader::LogLineReader(platform::DosFile& file, bool ahead) : file_(&file), ahead_wanted_(ahead) {}

LogLineReader::~LogLineReader() = default;

const std::uint32_t* LogLineReader::plain_line_ends(std::uint32_t* room, std::size_t& found) const {
    found = 0;
    if (ended_ || end_ < pos_ + 65) return room;
    if (ahead_ && ahead_->holding && ahead_->held().first_line == pos_) {
        found = ahead_->held().found;
        return ahead_->held().ends.data();
    }
    found = find_plain_line_ends(best_line_end_way(), data_, pos_, end_ - 65, room);
    return room;
}

bool LogLineReader::refill() {
    pos_ = 0;
    end_ = 0;
    whole_line_end_ = 0;
    std::ptrdiff_t got = 0;
    if (ahead_) {
        ReadAhead::Block& block = ahead_->next();
        data_ = block.bytes.data();
        got = block.got;
        if (got < 0) error_ = block.error;
    } else if (file_ != nullptr) {
        got = file_->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(block_.data()),
                                                  block_size));
        if (got < 0) error_ = file_->error();
        if (ahead_wanted_ && got == static_cast<std::ptrdiff_t>(block_size)) {
            ahead_wanted_ = false;
            start_reading_ahead();
        }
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

void LogLineReader::start_reading_ahead() {
    // Only a file on disk: a pipe or a device may hold back its next bytes for long
    // after the reader has stopped. On one processor the thread would only take turns
    // with the reader; without room or a thread, the file is read here too.
    if (!file_->is_regular_file() || platform::processors_available() < 2) return;
    try {
        auto ahead = std::make_unique<ReadAhead>();
        ahead->thread = std::thread(&ReadAhead::run, ahead.get(), std::ref(*file_), block_[block_size - 1]);
        ahead_ = std::move(ahead);
    } catch (const std::exception&) {
        ahead_.reset();
    }
}

std::size_t LogLineReader::read_line_slowly(char* buffer) {
    std::size_t n = 0;
    while (n < line_limit && fill()) {
        std::size_t span = end_ - pos_;
        if (span > line_limit - n) span = line_limit - n;
        const char* start = data_ + pos_;
        std::size_t plain = find_special(start, span);
        copy_run(buffer + n, start, plain);
        n += plain;
        pos_ += plain;
        if (plain == span) continue;  // the block or the line's room ran out
        char c = data_[pos_++];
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
        if (fill() && data_[pos_] == '\n') {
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
