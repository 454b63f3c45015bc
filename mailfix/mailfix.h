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
    /// directory with a separator after it, to put a message file's name behind.
    std::filesystem::path::string_type directory_prefix;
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

/// Takes the message files from the listing of the directory and sorts them into the
/// name table; sets state.directory_prefix.
void collect_message_files(RebuildState& state);

/// Writes the listing of the scan for the name table that collect_message_files made:
/// the count, and the names ten to a line.
void print_message_files(const RebuildState& state, bool found_any, std::ostream& out);

/// Takes the message files from the listing of the directory, sorts them into the
/// name table and lists them on out.
void scan_message_files(RebuildState& state, std::ostream& out);

/// Copies at most n bytes of source up to its first separator byte.
std::string copy_word(std::span<const std::uint8_t> source, std::size_t n);

/// Fills a 6-byte destination entry from a distribution list line: leading blanks
/// skipped, then the callsign up to a separator byte, a "-" or 6 characters; blanks
/// after it.
void parse_callsign(std::string_view line, std::span<std::uint8_t> entry);

/// How a message's distribution list was settled.
enum class ListOutcome {
    restored,    ///< from its list file, or it names none
    not_found,   ///< its list file is not there: the record keeps list kind 0
    unreadable,  ///< its list file could not be read: as not found, and the run says why
};

/// The settling of one distribution list: how it went and the line to print.
struct ListResult {
    ListOutcome outcome = ListOutcome::restored;
    std::string line;
};

/// Settles list kind and destination entries of the message record from the list file
/// that field_c names. Returns the line to print once the record is stored: "restored",
/// the list file that is not found, or the list file that could not be read and why.
ListResult read_distribution_list(RebuildState& state);

/// How a message file is opened for its plan.
enum class OpenFor {
    rebuild,  ///< for reading and writing, as the rebuild opens it
    /// for reading only, with a test of access for whether the rebuild could open it
    /// for writing: the file is never opened for writing
    check,
};

/// What the rebuild does with one message file.
enum class FileAction {
    bypass,      ///< it cannot be opened for writing for what it is: the designed line
    unreadable,  ///< the system failed to open or read it: it keeps its name (status 1)
    set_aside,   ///< corrupted: renamed to NAME.BAD
    left_out,    ///< a valid file past the last record number: it stays as it is
    store,       ///< state.message_record is stored under its record_number
};

/// The rebuild's plan for one message file: what it does, and the line it prints for
/// the file (the name, a blank, then outcome; none for a file left out).
struct FilePlan {
    FileAction action = FileAction::store;
    std::string outcome;
    std::error_code error;  ///< why it cannot be opened or read
    /// OpenFor::check: it could be opened for reading, and only the test of access for
    /// writing refused it (bypass or unreadable).
    bool write_refused = false;
    ListOutcome list = ListOutcome::restored;  ///< store, list kind 1 in its header
};

/// What the header read of a message file found.
enum class HeaderRead {
    valid,      ///< a message header with the converted marker
    corrupted,  ///< shorter than a header, or without the marker
    failed,     ///< the read failed (an I/O error), or the file was not read
};

/// What the opening and reading of one message file found, for its plan.
struct MessageFileRead {
    /// Why it could not be opened; for OpenFor::check also why the test of access
    /// refused it.
    std::error_code open_error;
    /// OpenFor::check: it could be opened for reading, and only the test of access for
    /// writing refused it.
    bool write_refused = false;
    HeaderRead header = HeaderRead::failed;
    std::error_code read_error;  ///< why its header could not be read
};

/// The path of the message file called name in the directory whose path, with a
/// separator after it, is prefix (state.directory_prefix).
std::filesystem::path message_file_path(const std::filesystem::path::string_type& prefix,
                                        std::string_view name);

/// Opens the message file at path as open_for says, reads its header into header and
/// closes it. Touches nothing else, so that it may run on any thread.
MessageFileRead read_message_file(const std::filesystem::path& path, OpenFor open_for,
                                  mail::Record& header);

/// Works out what the rebuild does with the message file called name from what
/// read_message_file found and the header it read: for a file to be stored, fills
/// state.message_record (its record_number from state.record_counter, which moves on)
/// and settles its distribution list. Nothing is written or renamed.
FilePlan plan_read_message_file(RebuildState& state, const std::string& name,
                                const MessageFileRead& read, const mail::Record& header);

/// The plan for the message file called name in state.directory: read_message_file
/// (into state.message_header), then plan_read_message_file.
FilePlan plan_message_file(RebuildState& state, const std::string& name, OpenFor open_for);

/// Fills state.header_record as the rebuild writes it, for the records planned so far,
/// with next_msg_number (and aux_msg_number) set to number.
void plan_header_record(RebuildState& state, std::uint16_t number);

/// The next message number that the rebuild proposes: the value of the last name of
/// the name table plus 1 (in 16 bits), or 1 when the table is empty.
std::uint16_t propose_next_number(const RebuildState& state);

/// The whole rebuild in state.directory, with the console answer read from in. Returns
/// the exit status.
int rebuild_index(RebuildState& state, std::istream& in, std::ostream& out);

/// The program: arguments (without the program name), console input and output, and
/// the directory to work in. Returns the exit status.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        const std::filesystem::path& directory);

}  // namespace mailfix
