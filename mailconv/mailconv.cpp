// mailconv: the walk along the version-8 chain, the conversion of each message file
// through its temporary file, and the replacement of MAIL.DAT by MAIL.NEW.
#include "mailconv/mailconv.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "mail/message_header.h"
#include "mailconv/file_system_sync.h"
#include "mailconv/v8_index.h"
#include "platform/dos_names.h"
#include "platform/dos_text.h"
#include "platform/help_version.h"

namespace mailconv {

namespace {

namespace mr = mail::message_record;
namespace hr = mail::header_record;
namespace v8h = v8_header_record;
namespace v8m = v8_message_record;
namespace v8d = v8_destination_record;

using mail::get_u16;
using mail::put_u16;

constexpr std::string_view mail_dat_name = "MAIL.DAT";
constexpr std::string_view mail_new_name = "MAIL.NEW";

constexpr const char* usage_text =
    "Usage: mailconv [maildir]\n"
    "Converts the version-8 mail index MAIL.DAT in maildir (default \\kq\\bbs) and the\n"
    "message files of the current directory to the current format, then replaces\n"
    "MAIL.DAT by the new index MAIL.NEW. Either '\\' or '/' separates names in maildir.\n"
    "Exit status: 0 when MAIL.DAT was replaced, 1 after an aborting message, when\n"
    "MAIL.DAT was kept beside MAIL.NEW (its chain holds fewer messages than it counts)\n"
    "or when standard output could not be written, 255 when the final rename failed.\n";

/// Writes text and one line end after it.
void write_line(std::ostream& out, std::string_view text) { out << text << '\n'; }

/// Copies the text at from_offset, up to its first NUL, the end of from or width
/// bytes, to to_offset, and fills the rest of the width with NUL.
void copy_text(const mail::Record& from, std::size_t from_offset, mail::Record& to,
               std::size_t to_offset, std::size_t width) {
    std::size_t n = 0;
    while (n < width && from_offset + n < from.size() && from[from_offset + n] != 0) {
        to[to_offset + n] = from[from_offset + n];
        ++n;
    }
    mail::fill_bytes(std::span<std::uint8_t>(to).subspan(to_offset + n), 0, width - n);
}

/// The host path of a path as printed: a relative one is relative to the working
/// directory.
std::filesystem::path on_host(const MailconvState& state, const std::string& path) {
    return state.working_directory / path;
}

/// The host path of the file called name in the working directory, the same as
/// working_directory / name, made from one string (a join takes both paths apart again,
/// for each of thousands of message files).
std::filesystem::path in_working_directory(const MailconvState& state, std::string_view name) {
    std::filesystem::path::string_type text = state.working_prefix;
    text.append(name.begin(), name.end());
    return std::filesystem::path(std::move(text));
}

/// The mail directory on the host; an empty one is the root.
std::filesystem::path mail_directory_on_host(const MailconvState& state) {
    return on_host(state, state.mail_directory + platform::path_separator);
}

/// The printed path of the file called name in the mail directory, under the name it
/// already has there when that differs only in case.
std::string mail_file_path(const MailconvState& state, std::string_view name) {
    return join_path(state.mail_directory,
                     platform::dos_file_name(mail_directory_on_host(state), name));
}

bool open_mail_dat(MailconvState& state) {
    state.mail_dat_path = mail_file_path(state, mail_dat_name);
    return state.mail_dat.file.open(on_host(state, state.mail_dat_path),
                                    platform::FileMode::read_only);
}

enum class Outcome { copied, left_out, failed };

/// A line saying that message m could not be converted, because of file_name.
void tell_failed_copy(std::ostream& out, unsigned m, const std::string& file_name,
                      std::error_code ec) {
    out << "mailconv: " << numbered(m) << " cannot be converted: " << file_name << ": "
        << ec.message() << '\n';
}

/// Copies the message file of state.new_message: its message header, then its whole
/// former content, go into NAME.tmp, a new file with the message file's permissions,
/// complete and closed, the size of the copy in copy_size. The copy replaces the
/// message file later, with its batch. On any failure NAME.tmp is removed, the message
/// file is left as it was and a line says why.
Outcome copy_message_file(MailconvState& state, std::ostream& out, std::uint64_t& copy_size) {
    const unsigned m = get_u16(state.new_message, mr::msg_number);
    const std::string name = std::to_string(m);
    const std::string temporary_name = name + ".tmp";
    const std::filesystem::path message_path = in_working_directory(state, name);
    const std::filesystem::path temporary_path = in_working_directory(state, temporary_name);

    auto failed = [&](const std::string& file_name, std::error_code ec) {
        tell_failed_copy(out, m, file_name, ec);
        return Outcome::failed;
    };

    // The old text is read in behind room for the new header, so that the two go out in
    // one write.
    const auto text_buffer = std::span<std::uint8_t>(state.copy_buffer).subspan(mail::record_size);
    platform::DosFile message_file;
    const MessagePlan plan = plan_message_file(message_path, message_file, text_buffer);
    switch (plan.action) {
        case MessageAction::unreadable:
            return failed(name, plan.why);
        case MessageAction::not_found:
            out << numbered(m) << " textfile for this message not found\n";
            return Outcome::left_out;
        case MessageAction::previously_converted:
            out << numbered(m) << " was previously converted\n";
            return Outcome::left_out;
        case MessageAction::convert:
            break;
    }
    auto got = static_cast<std::ptrdiff_t>(plan.first_read);

    out << numbered(m) << ' ' << reinterpret_cast<const char*>(state.new_message.data() + mr::title)
        << '\n' << losses_lines(m, find_losses(state.v8_message, state.v8_destination));
    mail::format_message_header(state.new_message, state.message_header);

    // The copy is made in a new file, never through a link. A NAME.tmp that is there
    // already is a stopped run's leftover, or a link that would lead the copy into
    // another file: it goes, and the file is made new.
    std::error_code ec;
    platform::DosFile temporary;
    if (!temporary.open(temporary_path, platform::FileMode::create_new)) {
        if (temporary.error() != std::errc::file_exists)
            return failed(temporary_name, temporary.error());
        if (!platform::remove_file(temporary_path, ec)) return failed(temporary_name, ec);
        if (!temporary.open(temporary_path, platform::FileMode::create_new))
            return failed(temporary_name, temporary.error());
    }

    const std::string* failed_file = &temporary_name;
    std::copy(state.message_header.begin(), state.message_header.end(),
              state.copy_buffer.begin());
    bool ok = temporary.write_all_at(
        0, std::span<const std::uint8_t>(state.copy_buffer)
               .first(mail::record_size + static_cast<std::size_t>(got)));
    std::int64_t offset = mail::record_size + got;
    while (ok && got > 0) {
        got = message_file.read(text_buffer);
        if (got <= 0) break;
        const auto block =
            std::span<const std::uint8_t>(text_buffer).first(static_cast<std::size_t>(got));
        ok = temporary.write_all_at(offset, block);
        offset += got;
    }
    if (ok && got < 0) {
        ec = message_file.error();
        failed_file = &name;
        ok = false;
    }
    if (failed_file == &temporary_name && !ok) ec = temporary.error();
    if (ok && !temporary.take_permissions_of(message_file)) {
        ec = temporary.error();
        ok = false;
    }
    if (ok && !sync_written_file(temporary)) {
        ec = temporary.error();
        ok = false;
    }
    // The message file was only read: its close has nothing to report.
    (void)message_file.close();
    if (ok && !temporary.close()) {
        ec = temporary.error();
        ok = false;
    }
    if (!ok) {
        // The failure that matters is told below; NAME.tmp, if it stays, is removed by
        // the next run before anything is written to it.
        (void)temporary.close();
        std::error_code ignored;
        (void)platform::remove_file(temporary_path, ignored);
        return failed(*failed_file, ec);
    }
    copy_size = static_cast<std::uint64_t>(offset);
    return Outcome::copied;
}

/// Removes the copies of the batch from the one at index first on, which are not to
/// replace their message files.
void remove_copies(MailconvState& state, std::size_t first) {
    for (std::size_t i = first; i < state.batch.count; ++i) {
        std::error_code ignored;
        // One that stays is removed by the next run before anything is written to it.
        (void)platform::remove_file(
            in_working_directory(state, std::to_string(state.batch.numbers[i]) + ".tmp"), ignored);
    }
}

/// Empties the batch.
void clear_batch(MailconvState& state) {
    for (std::size_t i = 0; i < state.batch.count; ++i) state.batch.held[state.batch.numbers[i]] = false;
    state.batch.first_record += static_cast<unsigned>(state.batch.count);
    state.batch.count = 0;
    state.batch.bytes = 0;
}

/// Puts the batch of copies in place: their records into MAIL.NEW, every copy on the
/// disk with one sync, and only then each copy renamed over its message file. When the
/// records or the sync fail, no copy is renamed and all of them are removed; when a
/// rename fails, the copies not yet renamed are removed. Each failure is told by a line
/// and stops the run (false).
bool put_batch_in_place(MailconvState& state, std::ostream& out) {
    CopyBatch& batch = state.batch;
    if (batch.count == 0) return true;
    const auto records = std::span<const std::uint8_t>(batch.records).first(batch.count * mail::record_size);
    if (!state.mail_new.write_all_at(std::int64_t{batch.first_record} * mail::record_size, records)) {
        out << "mailconv: " << state.mail_new_path << ": record" << (batch.count > 1 ? "s " : " ")
            << batch.first_record;
        if (batch.count > 1) out << " to " << batch.first_record + batch.count - 1;
        out << " cannot be written: " << state.mail_new.error().message() << '\n';
        remove_copies(state, 0);
        return false;
    }
    std::error_code ec;
    if (!state.disk.sync_copies(ec)) {
        out << "mailconv: cannot write the converted files to the disk: " << ec.message() << '\n';
        remove_copies(state, 0);
        return false;
    }
    for (std::size_t i = 0; i < batch.count; ++i) {
        const std::string name = std::to_string(batch.numbers[i]);
        if (!platform::rename_replacing(in_working_directory(state, name + ".tmp"),
                                        in_working_directory(state, name), ec)) {
            tell_failed_copy(out, batch.numbers[i], name, ec);
            remove_copies(state, i);
            return false;
        }
    }
    clear_batch(state);
    return true;
}

/// A line for a damaged index.
void tell_damage(const MailconvState& state, std::ostream& out, const std::string& what) {
    out << "mailconv: " << state.mail_dat_path << ": " << what << '\n';
}

/// Follows the chain from v8_first, converting each message and writing the record of
/// each converted one to MAIL.NEW. Returns false when the run has to stop: a damaged
/// index (the chain walked clean before, so only a MAIL.DAT changed since), a message
/// file that could not be converted, or MAIL.NEW that could not be written, each told
/// by a line.
bool walk_chain(MailconvState& state, std::ostream& out) {
    start_chain(state.chain, state.v8_header);
    while (next_on_chain(state.mail_dat, state.chain, state.v8_message, state.v8_destination)) {
        build_new_message(state);
        // A message number met again on the chain: its first copy goes in place first,
        // so that the file is then found converted, as it would be one at a time.
        const unsigned m = get_u16(state.new_message, mr::msg_number);
        if (state.batch.held[m] && !put_batch_in_place(state, out)) return false;
        std::uint64_t copy_size = 0;
        switch (copy_message_file(state, out, copy_size)) {
            case Outcome::failed:
                remove_copies(state, 0);
                return false;
            case Outcome::left_out:
                break;
            case Outcome::copied: {
                ++state.converted_count;
                put_u16(state.new_message, mr::record_number, state.converted_count);
                CopyBatch& batch = state.batch;
                std::copy(state.new_message.begin(), state.new_message.end(),
                          batch.records.begin() +
                              static_cast<std::ptrdiff_t>(batch.count * mail::record_size));
                batch.numbers[batch.count++] = static_cast<std::uint16_t>(m);
                batch.held[m] = true;
                batch.bytes += copy_size;
                if ((batch.count == batch_messages || batch.bytes >= batch_bytes) &&
                    !put_batch_in_place(state, out))
                    return false;
                break;
            }
        }
    }
    if (state.chain.fault.empty()) return put_batch_in_place(state, out);
    // The copies made before the damage was met go with their batch.
    remove_copies(state, 0);
    tell_damage(state, out, state.chain.fault);
    return false;
}

/// After the walk: the summary, the header record of MAIL.NEW, everything synced to
/// the disk, and only then MAIL.DAT deleted and MAIL.NEW renamed in its place.
int replace_index(MailconvState& state, std::ostream& out) {
    char summary[96];
    std::snprintf(summary, sizeof summary, "MAIL.DAT had %u messages, MAIL.NEW has %u messages.\n",
                  counted_messages(state.v8_header),
                  static_cast<unsigned>(state.converted_count));
    out << summary;

    build_new_header(state);
    if (!mail::write_record(state.mail_new, 0, state.new_header)) {
        out << "mailconv: " << state.mail_new_path
            << ": record 0 cannot be written: " << state.mail_new.error().message() << '\n';
        return exit_aborted;
    }
    if (!sync_written_file(state.mail_new) || !state.mail_new.close()) {
        out << "mailconv: " << state.mail_new_path << ": " << state.mail_new.error().message()
            << '\n';
        return exit_aborted;
    }
    // The converted message files under their names and MAIL.NEW must be on the disk
    // before the old index, which still describes every message, goes.
    std::error_code ec;
    if (!state.disk.sync_all(ec)) {
        out << "mailconv: cannot write the converted files to the disk: " << ec.message() << '\n';
        return exit_aborted;
    }

    // MAIL.DAT was only read: its close has nothing to report.
    (void)state.mail_dat.file.close();
    if (chain_falls_short(state.chain_length, state.v8_header)) {
        // The records the header counts but the chain does not reach are in MAIL.DAT
        // alone: it stays for the sysop, with the new index beside it.
        out << "mailconv: " << state.mail_dat_path << ": its chain holds " << state.chain_length
            << " of the " << counted_messages(state.v8_header)
            << " messages its header counts; it is kept and MAIL.NEW is beside it\n";
        return exit_aborted;
    }
    // A MAIL.DAT that is gone already needs no deleting.
    const bool deleted = platform::remove_file(on_host(state, state.mail_dat_path), ec) ||
                         ec == std::errc::no_such_file_or_directory;
    out << "Deleting " << state.mail_dat_path << '\n';
    if (!deleted) out << "mailconv: " << state.mail_dat_path << ": " << ec.message() << '\n';
    out << "Renameing " << state.mail_new_path << " to " << state.mail_dat_path << '\n';
    // MAIL.NEW never replaces a MAIL.DAT that could not be deleted.
    if (!platform::rename_no_replace(on_host(state, state.mail_new_path),
                                     on_host(state, state.mail_dat_path), ec)) {
        // Where MAIL.DAT stayed, the line above has said why.
        if (deleted) out << "mailconv: " << state.mail_new_path << ": " << ec.message() << '\n';
        return exit_rename_failed;
    }
    // The run is done only once the old index's deletion and the new one's name are on
    // the disk.
    if (!state.disk.sync_mail_directory(ec)) {
        out << "mailconv: cannot write the converted files to the disk: " << ec.message() << '\n';
        return exit_aborted;
    }
    return exit_success;
}

int convert(MailconvState& state, std::span<const char* const> args, std::istream& in,
            std::ostream& out) {
    state.mail_directory = host_directory(
        args.size() > 1 && args[1] != nullptr ? std::string_view(args[1]) : default_mail_directory);
    if (!open_mail_dat(state)) {
        write_line(out, "MAIL.DAT is not in this directory.\nInput directory");
        out.flush();
        if (std::streambuf* console = in.rdbuf()) {
            std::string typed;
            if (platform::read_console_line(*console, typed))
                state.mail_directory = host_directory(typed);
        }
        if (!open_mail_dat(state)) {
            write_line(out, "MAIL.DAT is not in that directory either. Aborting\n");
            return exit_aborted;
        }
    }

    if (!mail::read_record(state.mail_dat.file, 0, state.v8_header)) {
        out << "mailconv: " << state.mail_dat_path << ": record 0 " << why_unread(state.mail_dat)
            << '\n';
        return exit_aborted;
    }
    // The whole chain is walked, reading only, before anything is written: a damaged
    // index stops the run with every file as it was.
    const IndexCheck check =
        check_index(state.mail_dat, state.v8_header, state.v8_message, state.v8_destination);
    switch (check.format) {
        case IndexFormat::current:
            write_line(out, "Mailfile has been converted previously. Aborting\n");
            return exit_aborted;
        case IndexFormat::older:
            write_line(out, "Mailfile is wrong version. Aborting\n");
            return exit_aborted;
        case IndexFormat::damaged:
            tell_damage(state, out, check.chain.fault);
            return exit_aborted;
        case IndexFormat::version8:
            break;
    }
    state.chain_length = check.chain.length;

    // Opened before anything is written, so that a write-back error of any file the run
    // writes is told when the run syncs.
    std::error_code ec;
    std::filesystem::path failed_directory;
    if (!state.disk.open(state.working_directory, mail_directory_on_host(state), ec,
                         failed_directory)) {
        const std::string shown =
            failed_directory == state.working_directory ? failed_directory.string()
            : state.mail_directory.empty()              ? std::string(1, platform::path_separator)
                                                        : state.mail_directory;
        out << "mailconv: " << shown << ": " << ec.message() << '\n';
        return exit_aborted;
    }

    state.mail_new_path = mail_file_path(state, mail_new_name);
    if (!state.mail_new.open(on_host(state, state.mail_new_path),
                             platform::FileMode::read_write_create)) {
        write_line(out, "MAIL.NEW cannot be opened");
        return exit_aborted;
    }

    state.converted_count = 0;
    if (!walk_chain(state, out)) return exit_aborted;
    return replace_index(state, out);
}

}  // namespace

std::string host_directory(std::string_view typed) {
    std::string directory(typed);
    std::replace(directory.begin(), directory.end(), platform::other_separator,
                 platform::path_separator);
    return directory;
}

std::string join_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    path += platform::path_separator;
    path += name;
    return path;
}

MessagePlan plan_message_file(const std::filesystem::path& path, platform::DosFile& file,
                              std::span<std::uint8_t> buffer) {
    MessagePlan plan;
    if (!file.open(path, platform::FileMode::read_only)) {
        const std::error_code why = file.error();
        if (why == std::errc::no_such_file_or_directory || why == std::errc::is_a_directory ||
            why == std::errc::not_a_directory) {
            plan.action = MessageAction::not_found;
        } else {
            plan.action = MessageAction::unreadable;
            plan.why = why;
        }
        return plan;
    }
    const std::ptrdiff_t got = file.read(buffer);
    // A read that fails is not an empty file: converting it would lose the text.
    if (got < 0) {
        plan.action = MessageAction::unreadable;
        plan.why = file.error();
        return plan;
    }
    plan.first_read = static_cast<std::size_t>(got);
    if (plan.first_read >= mail::record_size) {
        mail::Record first;
        std::copy_n(buffer.begin(), mail::record_size, first.begin());
        if (mail::has_converted_marker(first)) plan.action = MessageAction::previously_converted;
    }
    return plan;
}

void build_new_message(MailconvState& state) {
    const mail::Record& v8 = state.v8_message;
    mail::Record& message = state.new_message;
    mail::fill_bytes(message, 0, message.size());

    const unsigned dest = get_u16(v8, v8m::v8_dest_record);
    message[mr::list_kind] = dest != 0 ? mail::list_kind_distribution : mail::list_kind_none;
    put_u16(message, mr::last_number, get_u16(v8, v8m::v8_last_number));
    put_u16(message, mr::msg_number, get_u16(v8, v8m::v8_msg_number));
    put_u16(message, mr::second_number, get_u16(v8, v8m::v8_second_number));
    message[mr::msg_type] = v8[v8m::v8_msg_type];
    message[mr::status_bits] = v8[v8m::v8_status_bits];
    copy_text(v8, v8m::v8_field_a, message, mr::field_a, mr::field_size);
    copy_text(v8, v8m::v8_field_b, message, mr::field_b, mr::field_size);
    copy_text(v8, v8m::v8_field_c, message, mr::field_c, mr::field_size);
    copy_text(v8, v8m::v8_field_d, message, mr::field_d, mr::field_size);
    copy_text(v8, v8m::v8_field_e, message, mr::field_e, mr::field_e_size);
    copy_text(v8, v8m::v8_field_f, message, mr::field_f, mr::field_f_size);
    // The byte after the longest title stays 0 from the clearing above.
    copy_text(v8, v8m::v8_title, message, mr::title, mr::title_max_length);

    if (dest == 0) return;
    const mail::Record& destination = state.v8_destination;
    const std::size_t n = std::min<std::size_t>(destination[v8d::v8_dest_count], mr::dest_entries);
    for (std::size_t i = 0; i < n; ++i) {
        copy_text(destination, v8d::v8_destinations + mr::dest_entry_size * i, message,
                  mr::destinations + mr::dest_entry_size * i, mr::dest_entry_size);
        message[mr::dest_status + i] = destination[v8d::v8_dest_status + i];
    }
    message[mr::dest_count] = static_cast<std::uint8_t>(n);
}

void build_new_header(MailconvState& state) {
    const mail::Record& v8 = state.v8_header;
    mail::Record& header = state.new_header;
    const std::uint16_t count = state.converted_count;
    mail::fill_bytes(header, 0, header.size());
    put_u16(header, hr::next_record, static_cast<std::uint16_t>(count + 1));
    put_u16(header, hr::first_record, 1);
    put_u16(header, hr::record_count, count);
    put_u16(header, hr::next_msg_number, get_u16(v8, v8h::v8_next_msg_number));
    put_u16(header, hr::aux_msg_number, get_u16(v8, v8h::v8_aux_msg_number));
    header[hr::version] = mail::index_version;
    put_u16(header, hr::reserved_word, 0);
    put_u16(header, hr::message_count, count);
    copy_text(v8, v8h::v8_header_text6, header, hr::header_text6, hr::header_text6_size);
    copy_text(v8, v8h::v8_header_text4, header, hr::header_text4, hr::header_text4_size);
}

int run_mailconv(std::span<const char* const> args, std::istream& in, std::ostream& out,
                 const std::filesystem::path& working_directory) {
    if (platform::answer_help_or_version(args.size() - 1,
                                         args.size() > 1 && args[1] ? args[1] : "", "mailconv",
                                         usage_text, out))
        return exit_success;
    // The state holds every buffer of the run; it is too large to sit on the stack of
    // a small thread.
    auto state = std::make_unique<MailconvState>();
    state->working_directory = working_directory;
    state->working_prefix = (working_directory / "").native();
    int status = convert(*state, args, in, out);
    out.flush();
    return status;
}

}  // namespace mailconv
