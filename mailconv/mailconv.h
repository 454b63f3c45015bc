// mailconv: converts a version-8 mail index and its message files to the current
// format, writing each message's header in front of its file and a new MAIL.DAT.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "mail/mail_index.h"
#include "mailconv/file_system_sync.h"
#include "mailconv/v8_chain.h"
#include "platform/dos_file.h"

namespace mailconv {

/// Exit statuses.
inline constexpr int exit_success = 0;
inline constexpr int exit_aborted = 1;
inline constexpr int exit_rename_failed = 255;

/// The mail directory when the command line names none.
inline constexpr std::string_view default_mail_directory = "\\kq\\bbs";

/// Message files are copied through a buffer of this size, whatever their length: the
/// new message header, then up to 64 KiB of the old file (most messages whole).
inline constexpr std::size_t copy_buffer_size = mail::record_size + 65536;

/// Copies are put in place in batches: every copy of a batch is put on the disk with
/// one sync before any of them replaces its message file. A batch is full at this many
/// messages, or once its copies hold this many bytes (so that the copies never need
/// much more room on the disk than the largest messages).
inline constexpr std::size_t batch_messages = 256;
inline constexpr std::uint64_t batch_bytes = 4 * 1024 * 1024;

/// The copies made and not yet in place, with their records for MAIL.NEW.
struct CopyBatch {
    std::array<std::uint16_t, batch_messages> numbers{};  ///< message numbers, in chain order
    std::array<std::uint8_t, batch_messages * mail::record_size> records{};
    std::bitset<65536> held;      ///< the message numbers in the batch
    std::size_t count = 0;
    std::uint64_t bytes = 0;      ///< the size of its copies
    unsigned first_record = 1;    ///< the record number in MAIL.NEW of its first message
};

/// One run's state. Its size is fixed: the index is read one block at a time and
/// message files are copied one block at a time. The run first works out what it will
/// do (the whole chain walked, reading only; then for each message, what its file
/// holds), then does it.
struct MailconvState {
    std::filesystem::path working_directory;  ///< where message files live
    /// working_directory with a separator after it, to put a file name behind.
    std::filesystem::path::string_type working_prefix;
    std::string mail_directory;  ///< as typed, with '/' for '\'
    std::string mail_dat_path;   ///< mail_directory + "/MAIL.DAT", as printed
    std::string mail_new_path;   ///< mail_directory + "/MAIL.NEW", as printed
    V8Index mail_dat;            ///< the version-8 index, read only
    platform::DosFile mail_new;
    mail::Record v8_header{};
    mail::Record v8_message{};
    mail::Record v8_destination{};
    mail::Record new_header{};
    mail::Record new_message{};
    mail::Record message_header{};
    std::array<std::uint8_t, copy_buffer_size> copy_buffer{};
    /// The walk along the chain: first the whole of it, reading only, then again to
    /// convert each message.
    ChainWalk chain;
    /// The message records on the chain, as the first walk counted them.
    unsigned chain_length = 0;
    std::uint16_t converted_count = 0;
    CopyBatch batch;
    DiskSync disk;
};

/// What converting one message file will do, learnt by reading only.
enum class MessageAction {
    convert,               ///< a new header goes in front of its text
    not_found,             ///< there is no such file: the message is left out
    previously_converted,  ///< it begins with a message header: left out, untouched
    unreadable,            ///< it is there but cannot be opened or read: the run stops
};

/// The plan for one message file.
struct MessagePlan {
    MessageAction action = MessageAction::convert;
    std::error_code why;         ///< unreadable: the system's reason
    std::size_t first_read = 0;  ///< convert: the bytes of its first block
};

/// Opens the message file at path for reading into file and reads its first block into
/// buffer, which must hold at least a record: what converting it will do. For convert
/// the file stays open after the first block; for previously_converted too, for a
/// caller to close. Only a file that is not there (or no file) is not found; one that
/// is there but cannot be opened or read would lose its record if it were left out.
MessagePlan plan_message_file(const std::filesystem::path& path, platform::DosFile& file,
                              std::span<std::uint8_t> buffer);

/// A directory as the user typed it, read on this host: the other host's separator
/// becomes this host's ('\' becomes '/' on POSIX, '/' becomes '\' on Windows).
std::string host_directory(std::string_view typed);

/// The path of a file named name in directory, joined with the host's separator as DOS
/// joins with '\' ("" and "MAIL.DAT" give "/MAIL.DAT" on POSIX).
std::string join_path(std::string_view directory, std::string_view name);

/// Fills state.new_message from the version-8 message record in state.v8_message and,
/// when it names one, the destination record in state.v8_destination: numbers, type
/// and status as they stand, text fields up to their first NUL, the title cut at 79
/// characters, at most 16 destinations. record_number is left 0.
void build_new_message(MailconvState& state);

/// Fills state.new_header from the version-8 header record for state.converted_count
/// messages.
void build_new_header(MailconvState& state);

/// Runs mailconv: args[0] the program name, args[1] the optional mail directory. The
/// fallback directory is read from in, everything is written to out, and message
/// files are taken from working_directory (a relative mail directory is relative to
/// it too). Returns the exit status: 0 when MAIL.DAT was replaced, 1 after any
/// aborting message, 255 when the final rename failed.
int run_mailconv(std::span<const char* const> args, std::istream& in, std::ostream& out,
                 const std::filesystem::path& working_directory);

}  // namespace mailconv
