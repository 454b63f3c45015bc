// Fuzz target: mailfix on a directory of one arbitrary message file and one arbitrary
// distribution list file. The input's first 256 bytes are the message file (mailfix
// reads no more of it); the rest is the list file, named as the header's field_c names
// it, when that name can be a file in the directory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/scratch_dir.h"
#include "mail/message_header.h"
#include "mailfix/mailfix.h"

namespace {

/// The list file name the header names: field_c up to its first separator, and .DIS.
std::string list_file_name(const std::uint8_t* header, std::size_t size) {
    std::string name;
    for (std::size_t i = mail::header_column::field_c;
         i < std::min(size, mail::header_column::field_c + mail::message_record::field_size) &&
         !mail::is_separator(header[i]) && header[i] != '/';
         ++i)
        name.push_back(static_cast<char>(header[i]));
    return name + ".DIS";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDir dir("mailfix_fuzz");
    dir.clear();

    const std::size_t message_size = std::min(size, mail::record_size);
    fuzz::write_bytes(dir.path() / "1", data, message_size);
    const std::string list_name = list_file_name(data, message_size);
    fuzz::write_bytes(dir.path() / list_name, data + message_size, size - message_size);

    std::istringstream console;  // no answer: the proposed number stands
    std::ostringstream out;
    if (mailfix::run({}, console, out, dir.path()) != mailfix::exit_status::ok) abort();

    // The new index: the header record and the one message record, if the file was good.
    std::ifstream index(dir.path() / "MAIL.DAT", std::ios::binary);
    mail::Record header{};
    if (!index.read(reinterpret_cast<char*>(header.data()), header.size())) abort();
    const std::uint16_t count = mail::get_u16(header, mail::header_record::record_count);
    if (header[mail::header_record::version] != mail::index_version || count > 1) abort();
    index.seekg(0, std::ios::end);
    if (index.tellg() != static_cast<std::streamoff>(mail::record_size * (1 + count))) abort();
    return 0;
}
