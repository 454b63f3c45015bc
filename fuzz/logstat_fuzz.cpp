// Fuzz target: logstat's whole run over an arbitrary log, without and with the listing,
// must print what the plain reference prints, byte for byte; so must a run that is
// handed the log in short pieces, which put block ends everywhere. The DOS text
// reader that the reference reads with must give the same lines through short reads.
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
#include "logstat/logstat.h"
#include "platform/dos_text.h"
#include "tests/logstat/reference/reference.h"
#include "tests/logstat/short_reads.h"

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
    char buffer[256];
    while (std::size_t n = reader->read_line(buffer, sizeof buffer)) lines.emplace_back(buffer, n);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDir dir("logstat_fuzz");
    static const std::string log = (dir.path() / "BBS.LOG").string();
    fuzz::write_bytes(log, data, size);

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (bool listing : {false, true}) {
        const std::string expected = reference::logstat_output(bytes, log, listing);
        std::ostringstream out;
        const std::vector<std::string> args =
            listing ? std::vector<std::string>{"-l", log} : std::vector<std::string>{log};
        if (logstat::run_logstat(args, out) != logstat::exit_ok) abort();
        if (out.str() != expected) abort();
        for (std::size_t piece : {std::size_t{1}, std::size_t{300}}) {
            if (short_reads::logstat_output(bytes, log, listing, piece) != expected) abort();
        }
    }

    const std::vector<std::string> lines = lines_by_dos_reader(data, size, size + 1);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{300}}) {
        if (lines_by_dos_reader(data, size, chunk) != lines) abort();
    }
    return 0;
}
