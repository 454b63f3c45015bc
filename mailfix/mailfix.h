// mailfix: rebuilds the mail index MAIL.DAT of a directory from the message headers
// at the start of its message files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_index.h"
#include "platform/dos_file.h"

namespace mailfix {

/// Exit statuses of a run.
namespace exit_status {
inline constexpr int ok = 0;
inline constexpr int cannot_open_index = 1;  ///< MAIL.DAT cannot be opened
inline constexpr int close_failed = 255;     ///< the final close of MAIL.DAT failed
}  // namespace exit_status

/// The state of one run.
struct RebuildState {
    std::filesystem::path directory;      ///< where MAIL.DAT and the message files are
    platform::DosFile mail_dat;           ///< the index being written
    std::vector<std::string> name_table;  ///< message file names, sorted by number
    mail::Record header_record{};
    mail::Record message_record{};
    mail::Record message_header{};
    std::uint16_t record_counter = 1;  ///< number of the next message record to write
    std::uint16_t next_msg_number = 1;
    /// Distribution list files looked up so far: the name asked for and the name it
    /// exists under, if it does.
    std::map<std::string, std::optional<std::string>> list_files;
};

/// True when every character of name is a decimal digit (an empty name included).
bool is_message_name(std::string_view name);

/// The decimal value of a message name, modulo 65536.
std::uint16_t message_name_value(std::string_view name);

/// The value of a minus the value of b in 16 bits with wrap-around: negative puts a
/// first, so that 65535 comes before 1.
std::int16_t compare_message_names(std::string_view a, std::string_view b);

/// Sorts message names into the order compare_message_names gives whenever that order
/// is consistent (all numbers within 32767 of each other, wrap-around included). Names
/// of equal value stand in byte order. Numbers spread wider get an order all the same.
void sort_message_names(std::vector<std::string>& names);

/// Finds the message files of the directory, sorts them into the name table and lists
/// them on out.
void scan_message_files(RebuildState& state, std::ostream& out);

/// Copies at most n bytes of source up to its first separator byte.
std::string copy_word(std::span<const std::uint8_t> source, std::size_t n);

/// Fills a 6-byte destination entry from a distribution list line: leading blanks
/// skipped, then the callsign up to a separator byte, a "-" or 6 characters; blanks
/// after it.
void parse_callsign(std::string_view line, std::span<std::uint8_t> entry);

/// Settles list kind and destination entries of the message record from the list file
/// that field_c names. Returns false (after saying so on out) when the list file is
/// not found; then "restored" is not printed.
bool read_distribution_list(RebuildState& state, std::ostream& out);

/// The whole rebuild in state.directory, with the console answer read from in. Returns
/// the exit status.
int rebuild_index(RebuildState& state, std::istream& in, std::ostream& out);

/// The program: arguments (without the program name), console input and output, and
/// the directory to work in. Returns the exit status.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        const std::filesystem::path& directory);

}  // namespace mailfix
