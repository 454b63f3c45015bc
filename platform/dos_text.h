// Reading DOS text: a CR LF pair reads as LF, a Ctrl-Z byte ends the data,
// a CR not followed by LF is kept as it is.
#pragma once

#include <array>
#include <cstddef>
#include <streambuf>
#include <string>

namespace platform {

/// A DOS text stream over any byte source (a file, standard input, a string in tests).
/// Bytes are taken from the source in large blocks, so one reader must be the only
/// user of its source.
class DosTextReader {
public:
    explicit DosTextReader(std::streambuf& source) : source_(source) {}
    DosTextReader(const DosTextReader&) = delete;
    DosTextReader& operator=(const DosTextReader&) = delete;

    /// Reads the next line as the C library's fgets does on DOS: at most size - 1
    /// characters, stopping after a line feed, then a NUL. The rest of a longer line
    /// is left for the next call. Returns the number of characters stored (embedded
    /// NUL bytes included); 0 means the end of the data. size must be at least 2.
    [[nodiscard]] std::size_t read_line(char* buffer, std::size_t size);

private:
    [[nodiscard]] bool fill();
    /// The next byte of translated text, or -1 at the end of the data.
    [[nodiscard]] int next_char();

    std::streambuf& source_;
    std::array<char, 64 * 1024> block_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

/// Reads one line typed at the console as DOS text, of any length, without its line
/// end. Takes the bytes one at a time and never asks for more than the line, so an
/// answer typed at a terminal is taken as soon as its line ends. Returns false at the
/// end of the input (or at a Ctrl-Z) when nothing was read.
[[nodiscard]] bool read_console_line(std::streambuf& console, std::string& line);

}  // namespace platform
