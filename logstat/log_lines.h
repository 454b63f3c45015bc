// Finding the log's lines in its bytes: the plain lines of a block many at a time, any
// other line as the DOS fgets reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace logstat {

/// A Ctrl-Z ends the data of a DOS text file.
constexpr char ctrl_z = 26;
/// The most characters one read of a line takes: the line buffer holds 255 and a NUL.
constexpr std::size_t line_limit = 255;

/// The most line ends find_plain_line_ends gives for steps bytes: four a step, and a
/// step with more gives all of its own and ends the search.
constexpr std::size_t most_plain_line_ends(std::size_t steps) { return 4 * steps + 64; }

/// How plain line ends are looked for: 16 bytes at a time (any processor) or 32 at a
/// time (AVX2); both find the same.
enum class LineEndWay { any_processor, avx2 };
/// True when this processor has the instructions of way.
bool can_find_line_ends(LineEndWay way);

/// The index of the first byte from NUL to Ctrl-Z among the n bytes at p, or n: every
/// byte that may end a line, end the data or be kept oddly is among them. Looked for
/// in the quicker way where the processor has it.
std::size_t find_control(const char* p, std::size_t n);
/// The same in the given way (one the processor lacks is taken as any_processor).
std::size_t find_control(LineEndWay way, const char* p, std::size_t n);

/// Finds the LFs of the plain lines from position from of data on: lines that end in
/// CR LF and hold no other byte from NUL to Ctrl-Z. Looks at most steps whole 64-byte
/// steps, up to the one that starts at last_step (the byte after each step must be in
/// the data too), and stops after the first step that holds another byte, more than
/// four line ends (such short lines end a run of usual ones) or none (a long line).
/// Writes the positions into ends (room for most_plain_line_ends(steps)) and returns
/// how many.
std::size_t find_plain_line_ends(const char* data, std::size_t from, std::size_t last_step,
                                 std::size_t steps, std::uint32_t* ends);
/// The same in the given way (one the processor lacks is taken as any_processor).
std::size_t find_plain_line_ends(LineEndWay way, const char* data, std::size_t from, std::size_t last_step,
                                 std::size_t steps, std::uint32_t* ends);

/// What take_line found.
enum class LineTaken { line, needs_more, data_ended };

/// A line as take_line found it in the data.
struct Line {
    /// Where its characters start in the data, and how many there are without its line end.
    std::size_t start;
    std::size_t length;
    /// It ended in LF or CR LF (which reads as one LF).
    bool ends_in_lf;
    /// A Ctrl-Z ended it, and with it the data.
    bool ctrl_z_met;
    /// It holds a NUL byte or a lone CR.
    bool kept_nul_or_cr;
};

/// Takes the next line from data[pos, end) as the DOS fgets reads a text file into a
/// 256-byte buffer: at most 255 characters, stopping after an LF; a CR LF pair reads
/// as LF, a lone CR and NUL bytes are kept, a Ctrl-Z ends the data. Says where the line
/// lies in line and moves pos past it. When the line may go on past end and more
/// data can come (more is true), takes nothing and says needs_more. At the end of the
/// data with no character taken: data_ended (ctrl_z_met set when a Ctrl-Z ended it).
LineTaken take_line(const char* data, std::size_t& pos, std::size_t end, bool more, Line& line);

}  // namespace logstat
