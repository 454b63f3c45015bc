// Standard output as the programs write it: buffered, with the reason of a write that
// failed kept, so that the failure can be told when the run ends.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <system_error>

namespace platform {

/// A stream buffer over a descriptor open for writing. Bytes go out in blocks and at
/// each flush; the first write that fails is kept with its reason, and everything
/// written after it is refused.
class OutputBuf : public std::streambuf {
public:
    explicit OutputBuf(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    OutputBuf(const OutputBuf&) = delete;
    OutputBuf& operator=(const OutputBuf&) = delete;
    ~OutputBuf() override;

    /// The reason of the first write that failed; empty while none has.
    std::error_code error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    /// Writes what the buffer holds. Returns false once a write has failed.
    [[nodiscard]] bool drain();
    /// Writes count bytes at text, as many writes as the output asks. Returns false
    /// when one failed.
    [[nodiscard]] bool write_through(const char* text, std::size_t count);
    int fd_;
    std::array<char, 8192> buffer_{};
    std::error_code error_;
};

/// Standard output (descriptor 1 unless told otherwise) as an output stream.
class StandardOutput {
public:
    /// Into a pipe, the output goes through one widened to pipe_room bytes where the
    /// host allows: a long output then wakes the program that reads it once for many
    /// blocks, not once for each.
    explicit StandardOutput(int fd = 1);

    std::ostream& stream() { return stream_; }

    /// Flushes what is left. Returns true when everything written reached the output;
    /// otherwise tells "program: write error: REASON" on errors and returns false.
    [[nodiscard]] bool finish(std::string_view program, std::ostream& errors);

    static constexpr std::size_t pipe_room = 1024 * 1024;

private:
    OutputBuf buffer_;
    std::ostream stream_;
};

}  // namespace platform
