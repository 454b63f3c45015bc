// Fuzz target: mailconv's walk along the chain of an arbitrary version-8 index, with a
// few message files beside it. Whatever the index, the run ends, every message file is
// either as it was or its new header followed by all it held, no temporary file is left,
// and a run that succeeds leaves a current index of the messages it converted.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fuzz/scratch_dir.h"
#include "mail/message_header.h"
#include "mailconv/mailconv.h"

namespace {

struct MessageFile {
    const char* name;
    std::string bytes;
};

std::string converted_before() {
    std::string header = "    3 PN     0 N0CALL\r\n0 \r\nConverted before\r\n";
    header.resize(253, '\0');
    return header + std::string("\0\r\n", 3) + "Its text\r\n";
}

/// Message files 1 to 4: a text, an empty file, one converted before, and a long text.
const std::array<MessageFile, 4>& message_files() {
    static const std::array<MessageFile, 4> files = {{
        {"1", "A short message\r\n"},
        {"2", ""},
        {"3", converted_before()},
        {"4", std::string(300, 'x') + "\r\n\x1a\0tail"},
    }};
    return files;
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) abort();
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDir dir("mailconv_fuzz");
    dir.clear();
    fuzz::write_bytes(dir.path() / "MAIL.DAT", data, size);
    for (const auto& file : message_files())
        fuzz::write_bytes(dir.path() / file.name, file.bytes.data(), file.bytes.size());

    const std::string mail_directory = dir.path().string();
    const char* args[] = {"mailconv", mail_directory.c_str()};
    std::istringstream console;  // no second directory
    std::ostringstream out;
    const int status = mailconv::run_mailconv(args, console, out, dir.path());
    if (status != mailconv::exit_success && status != mailconv::exit_aborted) abort();

    std::size_t converted = 0;
    for (const auto& file : message_files()) {
        const std::string now = contents(dir.path() / file.name);
        if (now == file.bytes) continue;
        mail::Record header{};
        if (now.size() != mail::record_size + file.bytes.size()) abort();
        std::copy_n(now.begin(), header.size(), header.begin());
        if (!mail::has_converted_marker(header) || now.compare(header.size(), now.npos, file.bytes) != 0)
            abort();
        ++converted;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".tmp") abort();
    }

    if (status == mailconv::exit_success) {
        if (std::filesystem::exists(dir.path() / "MAIL.NEW")) abort();
        const std::string index = contents(dir.path() / "MAIL.DAT");
        if (index.size() != mail::record_size * (1 + converted)) abort();
        mail::Record header{};
        std::copy_n(index.begin(), header.size(), header.begin());
        if (header[mail::header_record::version] != mail::index_version) abort();
        if (mail::get_u16(header, mail::header_record::record_count) != converted) abort();
    }
    return 0;
}
