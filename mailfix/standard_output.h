// Standard output as a stream buffer that keeps the reason of a failed write, so that
// the program can tell it (on standard error) and end with a failure status.
#pragma once

#include <array>
#include <streambuf>
#include <system_error>

namespace mailfix {

/// The bytes written to file descriptor 1, buffered: a block at a time, or a line at
/// a time on a terminal. After the first failed write nothing more is written, and
/// failed() and error() tell what happened.
class StandardOutput : public std::streambuf {
public:
    StandardOutput();
    ~StandardOutput() override;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    /// True once a write has failed (what was put after it is dropped).
    bool failed() const { return static_cast<bool>(error_); }

    /// The reason of the failed write.
    std::error_code error() const { return error_; }

    /// True when the failure is a reader that closed its pipe, which a filter may
    /// take quietly.
    bool pipe_closed() const;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    /// Writes the buffered bytes; false when a write failed, now or before.
    bool drain();

    std::array<char, 32 * 1024> buffer_{};
    /// On a terminal the put area stays empty, every character comes to overflow(),
    /// and the bytes held in buffer_ are counted here.
    bool line_at_a_time_ = false;
    std::size_t line_used_ = 0;
    std::error_code error_;
};

}  // namespace mailfix
