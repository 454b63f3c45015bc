// Building version-8 mail indexes and the expected current-format files byte by byte,
// and running the built programs under a file-size limit or a kill.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace v8_fixture {

/// A 256-byte record, every byte set to fill.
std::string record(char fill = '\0');
/// Stores text at offset of rec.
void put(std::string& rec, std::size_t offset, const std::string& text);
/// Stores value at offset of rec, low byte first.
void put16(std::string& rec, std::size_t offset, unsigned value);

/// A version-8 message record. Text fields shorter than their width get NUL bytes
/// after them; the bytes the conversion does not read hold junk.
struct V8Message {
    unsigned next = 0;
    unsigned dest_record = 0;
    unsigned last_number = 0;
    unsigned msg_number = 0;
    unsigned second_number = 0;
    char msg_type = 'P';
    std::uint8_t status_bits = 0;
    std::string field_a{}, field_b{}, field_c{}, field_d{}, field_e{}, field_f{};
    std::string title{};
};
std::string v8_message(const V8Message& m);

/// A version-8 header record, junk in the bytes the conversion does not read.
std::string v8_header(unsigned first, unsigned next_msg_number, unsigned aux_msg_number,
                      unsigned message_count, const std::string& text6 = "",
                      const std::string& text4 = "", unsigned version = 8);

/// A version-8 destination record of count entries, from the given entries and states.
std::string v8_destination(const std::vector<std::string>& entries,
                           const std::vector<std::uint8_t>& states, unsigned count);

/// A current message record, every byte the writer does not fill 0.
struct V9Message {
    unsigned list_kind = 0;
    unsigned record_number = 0;
    unsigned last_number = 0;
    unsigned msg_number = 0;
    unsigned second_number = 0;
    char msg_type = 'P';
    std::uint8_t status_bits = 0;
    std::string field_a{}, field_b{}, field_c{}, field_d{}, field_e{}, field_f{};  ///< raw bytes
    std::string title{};
    std::vector<std::string> destinations{};  ///< raw 6 bytes each
    std::vector<std::uint8_t> dest_status{};
    unsigned dest_count = 0;
};
std::string v9_message(const V9Message& m);

/// A current header record for count messages.
std::string v9_header(unsigned count, unsigned next_msg_number, unsigned aux_msg_number,
                      const std::string& text6 = "", const std::string& text4 = "");

/// The 256-byte message header made of three lines (each given without its CR LF).
std::string message_header(const std::string& line1, const std::string& line2,
                           const std::string& line3);

/// Bytes that look like a message text: printable lines, CR LF, and any byte value.
std::string body_bytes(std::size_t size, unsigned seed);

/// The names of the entries of directory, sorted.
std::set<std::string> names_in(const std::filesystem::path& directory);

#ifndef _WIN32
/// Starts program with args in cwd, standard input from /dev/null, standard output
/// and error to output_file; under a file-size limit of fsize_limit bytes when given,
/// as the user nobody when as_nobody (only possible when running as root).
pid_t start(const std::string& program, const std::vector<std::string>& args,
            const std::filesystem::path& cwd, const std::filesystem::path& output_file,
            std::optional<std::uint64_t> fsize_limit = std::nullopt, bool as_nobody = false);

/// Waits for a started program; its exit status, or 128 + signal when it was killed.
int finish(pid_t pid);
#endif

}  // namespace v8_fixture
