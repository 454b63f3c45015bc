// Fuzz target: logstat's whole run over an arbitrary log, without and with the listing.
// The listing must not change the report: the plain run's output ends the listing run's,
// after the form feed that starts its report. The log's lines, read through short reads
// that put block ends everywhere, must also be those of the DOS text reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/scratch_dir.h"
#include "logstat/log_lines.h"
#include "logstat/logstat.h"
#include "platform/dos_text.h"

namespace {

/// The bytes of the input, at most chunk of them a read, as a file can give them.
class ShortReads : public std::streambuf {
public:
    ShortReads(const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : data_(reinterpret_cast<const char*>(data)), size_(size), chunk_(chunk) {}

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        const std::size_t k =
            std::min({static_cast<std::size_t>(n), chunk_, size_ - pos_});
        std::memcpy(s, data_ + pos_, k);
        pos_ += k;
        return static_cast<std::streamsize>(k);
    }
    int_type underflow() override {
        if (pos_ == size_) return traits_type::eof();
        current_ = data_[pos_++];
        setg(&current_, &current_, &current_ + 1);
        return traits_type::to_int_type(current_);
    }

private:
    const char* data_;
    std::size_t size_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
    char current_ = 0;
};

std::vector<std::string> lines_by_dos_reader(const std::uint8_t* data, std::size_t size,
                                             std::size_t chunk) {
    ShortReads source(data, size, chunk);
    auto reader = std::make_unique<platform::DosTextReader>(source);
    std::vector<std::string> lines;
    char buffer[logstat::line_buffer_size];
    while (std::size_t n = reader->read_line(buffer, sizeof buffer)) lines.emplace_back(buffer, n);
    return lines;
}

std::vector<std::string> lines_by_log_reader(const std::uint8_t* data, std::size_t size,
                                             std::size_t chunk) {
    ShortReads source(data, size, chunk);
    auto reader = std::make_unique<logstat::LogLineReader>(source);
    std::vector<std::string> lines;
    char buffer[logstat::line_buffer_size];
    for (;;) {
        std::size_t n = 0;
        const char* line = reader->read_line(buffer, n);
        if (n == 0) break;
        lines.emplace_back(line, n);
        const bool odd = std::memchr(line, '\0', n) != nullptr || std::memchr(line, '\r', n) != nullptr;
        if (reader->line_has_nul_or_cr() != odd) abort();
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDir dir("logstat_fuzz");
    static const std::string log = (dir.path() / "BBS.LOG").string();
    fuzz::write_bytes(log, data, size);

    std::ostringstream plain;
    if (logstat::run_logstat({log}, plain) != logstat::exit_ok) abort();
    std::ostringstream listing;
    if (logstat::run_logstat({"-l", log}, listing) != logstat::exit_ok) abort();

    const std::string report = plain.str();
    const std::string listed = listing.str();
    if (listed.size() <= report.size()) abort();
    if (listed.compare(listed.size() - report.size(), report.size(), report) != 0) abort();
    if (listed[listed.size() - report.size() - 1] != '\f') abort();

    const std::vector<std::string> lines = lines_by_dos_reader(data, size, size + 1);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{300}}) {
        if (lines_by_log_reader(data, size, chunk) != lines) abort();
        if (lines_by_dos_reader(data, size, chunk) != lines) abort();
    }
    return 0;
}
