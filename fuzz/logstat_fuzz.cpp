// Fuzz target: logstat's whole run over an arbitrary log, without and with the listing,
// must print what the plain reference prints, byte for byte; so must a run that is
// handed the log in short pieces, which put block ends everywhere, and one handed it in
// blocks laid out as those read ahead, their plain lines found ahead. The DOS text
// reader that the reference reads with must give the same lines through short reads.
// The report as JSON must parse, and as a web page must hold only the tags of the
// page's template.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/scratch_dir.h"
#include "fuzz/web_page_check.h"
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

/// What logstat writes with args.
std::string logstat_output(const std::vector<std::string>& args) {
    std::ostringstream out;
    if (logstat::run_logstat(args, out) != logstat::exit_ok) abort();
    return out.str();
}

/// Every tag that the web page's template writes (numbers as "#"): the tags of the pages
/// of an empty log and of one that fills every part of the page.
const std::set<std::string>& template_tags(const std::string& log) {
    static const std::set<std::string> tags = [&log] {
        std::set<std::string> all;
        const char* const logs[] = {
            "",
            "X9103100800Q  \r\nC9103100830I  \r\nX9103100840A  \r\nC9103100900A  W6ABC\r\n"
            "X9103100930B  W6ABC\r\nM9103100940FS \r\nM9103100941FP 1 @ W6BBS\r\n"
            "M9103100942ST 2 W6ABC\r\nM9103100950FE \r\nC9103101100A  K6MNO\r\n"
            "X9103101110B  \r\nC9103101200I  \r\n",
        };
        for (const char* text : logs) {
            fuzz::write_bytes(log, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
            const auto page = fuzz::page_tags(logstat_output({"--html", log}));
            if (!page) abort();
            all.insert(page->begin(), page->end());
        }
        return all;
    }();
    return tags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDir dir("logstat_fuzz");
    static const std::string log = (dir.path() / "BBS.LOG").string();
    const std::set<std::string>& page_template = template_tags(log);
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
        // In blocks laid out as those read ahead, with their plain lines found ahead.
        for (std::size_t piece : {std::size_t{77}, bytes.size() / 2 + 1}) {
            if (short_reads::logstat_output(bytes, log, listing, piece, short_reads::Way::blocks_with_lines_ahead) !=
                expected)
                abort();
        }
    }

    const nlohmann::json doc = nlohmann::json::parse(logstat_output({"--json", log}), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc["destinations"].is_array()) abort();
    // No tag and no reference that the log's text brought in.
    const auto page = fuzz::page_tags(logstat_output({"--html", log}));
    if (!page) abort();
    for (const std::string& tag : *page) {
        if (page_template.count(tag) == 0) abort();
    }

    const std::vector<std::string> lines = lines_by_dos_reader(data, size, size + 1);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{300}}) {
        if (lines_by_dos_reader(data, size, chunk) != lines) abort();
    }
    return 0;
}
