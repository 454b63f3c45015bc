// Reading the log line by line as the DOS fgets did, in one pass over each block of
// the file, so that a log of millions of lines reads about as fast as it can be counted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <system_error>

#include "platform/dos_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logstat {

/// How plain line ends are found: for any processor, 32 bytes at a time (AVX2), or
/// 64 at a time (AVX-512); all give the same ends.
enum class LineEndWay { any_processor, avx2, avx512 };
/// True when this processor has the instructions of way.
bool can_find_line_ends(LineEndWay way);
/// The quickest way this processor has.
LineEndWay best_line_end_way();
/// The LFs of the plain lines of block from position from on, in whole 64-byte steps up
/// to the one at last_step (the byte after each step must be there too): what
/// LogLineReader::plain_line_ends gives. A way the processor lacks is taken as
/// any_processor.
std::size_t find_plain_line_ends(LineEndWay way, const char* block, std::size_t from, std::size_t last_step,
                                 std::uint32_t* ends);

/// The lines of a DOS text file, exactly as platform::DosTextReader::read_line gives
/// them for a 256-byte buffer: at most 255 characters, stopping after a line feed; a
/// CR LF pair reads as LF, a lone CR is kept, a Ctrl-Z ends the data, NUL bytes are
/// kept. A line that lies whole in the block read from the file is handed out where
/// it lies; any other is put together in the caller's buffer.
class LogLineReader {
public:
    static constexpr std::size_t line_limit = 255;
    /// The bytes read from the file at a time.
    static constexpr std::size_t block_size = 64 * 1024;

    explicit LogLineReader(std::streambuf& source);
    /// Reads an open file; a read that fails ends the data and is told by error().
    /// With ahead, a file on disk of more than one block is read on a thread of its
    /// own, a few blocks ahead, where the plain line ends of each block are found too.
    explicit LogLineReader(platform::DosFile& file, bool ahead = false);
    ~LogLineReader();
    LogLineReader(const LogLineReader&) = delete;
    LogLineReader& operator=(const LogLineReader&) = delete;

    /// Reads the next line and returns where its n characters are: in the reader's
    /// block or in buffer (at least 256 bytes). The caller may change them until the
    /// next call. Either the line ends in LF or the byte after it is a NUL that may be
    /// overwritten too. n is 0 at the end of the data.
    char* read_line(char* buffer, std::size_t& n) {
        nul_or_cr_ = false;
        if (pos_ < whole_line_end_) {
            std::size_t taken = 0;
            n = take_whole_line(data_ + pos_, taken);
            if (n != 0) {
                pos_ += taken;
                return data_ + pos_ - taken;
            }
        }
        n = read_line_slowly(buffer);
        return buffer;
    }

    /// True when the line last read holds a NUL byte or a CR that was kept.
    bool line_has_nul_or_cr() const { return nul_or_cr_; }

    /// Why the data ended before the end of the file: the reason of a read that failed,
    /// or no error.
    std::error_code error() const { return error_; }

    /// Room that plain_line_ends needs: the most line ends one block can give it.
    static constexpr std::size_t most_plain_line_ends = block_size / 16 + 64 + 4;

    /// The quick way through a run of plain lines: the lines ahead in the block that
    /// end in CR LF and hold no other byte from NUL to Ctrl-Z. Writes the position in
    /// block() of each one's LF into ends (room for most_plain_line_ends) and returns
    /// how many; stops before the first other line and near the block's end. The
    /// caller checks each line's length and tells with skip_to where it stopped; the
    /// lines stay where they are until then. The ends are in room, or where they were
    /// found ahead; found is set to how many.
    const std::uint32_t* plain_line_ends(std::uint32_t* room, std::size_t& found) const;

    /// The block that plain_line_ends speaks of, and where in it the next line starts.
    char* block() { return data_; }
    std::size_t position() const { return pos_; }
    /// Takes the reading on from position pos of the block (at a line's start, not
    /// before the current one).
    void skip_to(std::size_t pos) { pos_ = pos; }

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

    /// The usual line, whole in the block at start (which holds more than 256 bytes
    /// from there on) and ending in LF or CR LF: its CR LF is made LF in place, taken
    /// is set to the bytes it used and its length is returned. Any other line: 0.
    static std::size_t take_whole_line(char* start, std::size_t& taken) {
        std::size_t k = find_control(start, line_limit);
        if (k >= line_limit) return 0;
        // CR LF first: the ending of a DOS log.
        if (start[k] == '\r' && start[k + 1] == '\n') {
            start[k] = '\n';
            taken = k + 2;
            return k + 1;
        }
        if (start[k] == '\n') {
            taken = k + 1;
            return k + 1;
        }
        // Any other control character first: the slow way tells which ones matter.
        return 0;
    }

    /// The index of the first byte from NUL to Ctrl-Z among the n bytes at p, or n: a
    /// superset of find_special's bytes, found in fewer steps. Up to 31 bytes past
    /// p + n may be loaded and ignored.
    static std::size_t find_control(const char* p, std::size_t n) {
#if defined(__SSE2__)
        const __m128i last_control = _mm_set1_epi8(ctrl_z);
        // A byte is at most Ctrl-Z (unsigned) when the smaller of it and Ctrl-Z is itself.
        auto hits = [&](std::size_t at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v);
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        for (std::size_t i = 0; i < n; i += 32) {
            if (unsigned mask = hits(i) | hits(i + 16) << 16) {
                std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
                return at < n ? at : n;
            }
        }
        return n;
#else
        return find_special(p, n);
#endif
    }

    /// Any line: put together in buffer, one run of ordinary characters at a time.
    std::size_t read_line_slowly(char* buffer);
    /// True while there is data to take: the block still holds some, or a new one came.
    bool fill() { return !ended_ && (pos_ < end_ || refill()); }
    bool refill();
    /// Reads the rest of a file that filled the first block on a thread of its own,
    /// where the host allows it.
    void start_reading_ahead();

    /// Room past the block's end for a 32-byte step that starts inside it.
    static constexpr std::size_t slack = 32;

    std::streambuf* stream_ = nullptr;
    platform::DosFile* file_ = nullptr;
    std::error_code error_;
    std::array<char, block_size + slack> block_{};
    /// The block being read: block_, or one read ahead.
    char* data_ = block_.data();
    bool ahead_wanted_ = false;
    struct ReadAhead;
    std::unique_ptr<ReadAhead> ahead_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    /// Below this position a line may be read the quick way: more than 256 bytes of
    /// the block follow it and the data has not ended. One test for each line.
    std::size_t whole_line_end_ = 0;
    bool ended_ = false;
    bool nul_or_cr_ = false;
};

}  // namespace logstat
