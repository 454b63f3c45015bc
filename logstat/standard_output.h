// logstat's standard output: buffered, and watched for a write that fails.
#pragma once

#include <array>
#include <cstdio>
#include <streambuf>
#include <system_error>

namespace logstat {

/// A stream buffer that writes to a C stream (standard output) in large pieces and
/// remembers the reason of the first write that failed. After a failure nothing more
/// is written.
class StandardOutput : public std::streambuf {
public:
    explicit StandardOutput(std::FILE* stream);
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    /// Writes out what is buffered and flushes the C stream. Returns false when any
    /// write failed, the reason in error().
    bool finish();
    std::error_code error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool write_buffered();
    bool write_out(const char* s, std::size_t n);

    std::FILE* stream_;
    std::error_code error_;
    std::array<char, 64 * 1024> buffer_{};
};

}  // namespace logstat
