// mailfix: rebuilds the mail index MAIL.DAT of a directory from the message headers
// at the start of its message files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "mail/mail_index.h"
#include "platform/dos_file.h"
#include "platform/dos_names.h"

namespace mailfix {

/// Exit statuses of a run.
namespace exit_status {
inline constexpr int ok = 0;
inline constexpr int cannot_open_index = 1;  ///< MAIL.DAT cannot be opened
/// The index was stored, but without something it should hold: a message file or
/// list file that could not be read, the directory, message records past the last
/// record number, or standard output.
inline constexpr int incomplete = 1;
/// The directory could not be read: nothing was written.
inline constexpr int directory_unreadable = 1;
/// The index was not stored: a record could not be written, or the final sync or
/// close of MAIL.DAT failed.
inline constexpr int index_not_stored = 255;
}  // namespace exit_status

/// Record numbers are signed 16-bit: the index holds at most this many message records.
inline constexpr std::uint16_t max_message_records = 32767;

/// The most destination entries a message record holds.
inline constexpr std::size_t max_list_lines = mail::message_record::dest_entries;

/// A distribution list file as read once a run: the destination entries of its first
/// lines, ready for every message that names it.
struct ListFile {
    std::string name;       ///< the name the file exists under
    bool opened = false;    ///< false: it could not be opened, for the reason in error
    std::error_code error;  ///< why it could not be opened, or read to its end
    std::size_t lines = 0;  ///< the lines read (at most max_list_lines)
    std::array<std::array<std::uint8_t, mail::message_record::dest_entry_size>, max_list_lines>
        entries{};
};

/// Message records are written to MAIL.DAT this many at a time.
inline constexpr std::size_t records_per_write = 256;

/// Message records built but not yet written to MAIL.DAT, and the output since the
/// last write: no line about a record is printed before the record is stored.
struct PendingRecords {
    std::uint16_t first = 1;              ///< the record number of the first record
    std::vector<std::uint8_t> bytes;      ///< the records, one after another
    std::string lines;                    ///< the output waiting for them
    std::vector<std::size_t> outcome_at;  ///< where each record's outcome begins in lines
};

/// The state of one run.
struct RebuildState {
    std::filesystem::path directory;         ///< where MAIL.DAT and the message files are
    platform::DirectoryNames directory_names;  ///< the directory, listed once a run
    platform::DosFile mail_dat;              ///< the index being written
    std::vector<std::string> name_table;     ///< message file names, sorted by number
    mail::Record header_record{};
    mail::Record message_record{};
    mail::Record message_header{};
    std::uint16_t record_counter = 1;  ///< number of the next message record to write
    std::uint16_t next_msg_number = 1;
    PendingRecords pending;
    /// Set once something the index should hold is missing from it (exit status 1).
    bool incomplete = false;
    /// The distribution list names asked for so far, and the file each names, or null
    /// when no such file is found.
    std::unordered_map<std::string, const ListFile*> list_names;
    /// The list files read so far, by the names they exist under.
    std::unordered_map<std::string, ListFile> list_files;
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

/// Takes the message files from the listing of the directory, sorts them into the
/// name table and lists them on out.
void scan_message_files(RebuildState& state, std::ostream& out);

/// Copies at most n bytes of source up to its first separator byte.
std::string copy_word(std::span<const std::uint8_t> source, std::size_t n);

/// Fills a 6-byte destination entry from a distribution list line: leading blanks
/// skipped, then the callsign up to a separator byte, a "-" or 6 characters; blanks
/// after it.
void parse_callsign(std::string_view line, std::span<std::uint8_t> entry);

/// Settles list kind and destination entries of the message record from the list file
/// that field_c names. Returns the line to print once the record is stored: "restored",
/// the list file that is not found, or the list file that could not be read and why.
std::string read_distribution_list(RebuildState& state);

/// The whole rebuild in state.directory, with the console answer read from in. Returns
/// the exit status.
int rebuild_index(RebuildState& state, std::istream& in, std::ostream& out);

/// The program: arguments (without the program name), console input and output, and
/// the directory to work in. Returns the exit status.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        const std::filesystem::path& directory);

}  // namespace mailfix
