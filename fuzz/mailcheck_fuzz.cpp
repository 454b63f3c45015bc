// Fuzz target: mailcheck on an arbitrary MAIL.DAT (of either format, or neither) beside a
// few message files: two with valid headers, one to a distribution list whose list file
// is there, and one without a header. Whatever the index, the check ends with its
// summing-up line and status 0 or 1 (everything can be read), and the directory is left
// byte for byte as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "fuzz/scratch_dir.h"
#include "mail/message_header.h"
#include "mailcheck/mailcheck.h"

namespace {

namespace mr = mail::message_record;

/// A message file beginning with the header of message number, then a short text.
std::string message_file(unsigned number, bool to_list) {
    mail::Record record{}, header{};
    mail::put_u16(record, mr::msg_number, static_cast<std::uint16_t>(number));
    mail::put_u16(record, mr::last_number, static_cast<std::uint16_t>(number));
    record[mr::msg_type] = 'P';
    record[mr::status_bits] = 0x05;
    const std::string title = "Message " + std::to_string(number);
    std::copy(title.begin(), title.end(), record.begin() + mr::title);
    if (to_list) {
        record[mr::list_kind] = mail::list_kind_distribution;
        const std::string list = "ALLBBS";
        std::copy(list.begin(), list.end(), record.begin() + mr::field_c);
        record[mr::dest_count] = 2;
        record[mr::dest_status] = 1;
    }
    mail::format_message_header(record, header);
    return std::string(header.begin(), header.end()) + "Its text\r\n";
}

const std::map<std::string, std::string>& fixed_files() {
    static const std::map<std::string, std::string> files = {
        {"1", message_file(1, false)},
        {"2", message_file(2, true)},
        {"3", message_file(3, false)},
        {"4", "A message without a header\r\n"},
        {"ALLBBS.DIS", "DB0AA\r\nDB0BB-1\r\n"},
    };
    return files;
}

std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in) abort();
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                                   std::istreambuf_iterator<char>()};
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDir dir("mailcheck_fuzz");
    dir.clear();
    fuzz::write_bytes(dir.path() / "MAIL.DAT", data, size);
    for (const auto& [name, bytes] : fixed_files())
        fuzz::write_bytes(dir.path() / name, bytes.data(), bytes.size());
    const auto before = files_in(dir.path());

    std::ostringstream out;
    const int status = mailcheck::check_directory(dir.path(), out);
    if (status != mailcheck::exit_status::ok && status != mailcheck::exit_status::damage) abort();
    const std::string report = out.str();
    const std::size_t last = report.rfind('\n', report.size() >= 2 ? report.size() - 2 : 0);
    const std::string last_line = report.substr(last == std::string::npos ? 0 : last + 1);
    if (!last_line.starts_with("mailcheck: ") || !report.ends_with("\n")) abort();
    if (files_in(dir.path()) != before) abort();
    return 0;
}
