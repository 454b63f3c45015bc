// Making what a run wrote durable. Where the host can flush a whole file system
// (POSIX), through handles on the run's two directories opened at its start: copies in
// batches, then everything, then the names of the mail directory. Where it cannot
// (Windows), file by file as each is written, and every rename writes through.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/dos_file.h"

namespace mailconv {

/// Called for each file the run wrote, before it is closed: flushes it to the disk
/// through its own handle where the host has no flush of a whole file system
/// (Windows); elsewhere DiskSync does it for many files at once. Returns false, the
/// reason in file.error(), when the flush fails.
bool sync_written_file(platform::DosFile& file);

/// The handles through which a run puts what it wrote on the disk: one on the working
/// directory (the message files and their copies) and one on the mail directory
/// (MAIL.DAT and MAIL.NEW), opened at the start of the run. A flush of a file system
/// reports the write-back errors that happened since its handle was opened, so every
/// error of the run is told. On Windows every call succeeds at once: each file was
/// flushed before its close, and each rename wrote through.
class DiskSync {
public:
    DiskSync() = default;
    ~DiskSync();
    DiskSync(const DiskSync&) = delete;
    DiskSync& operator=(const DiskSync&) = delete;

    /// Opens the handles. Returns false when one cannot be opened: the reason in ec,
    /// and in failed the directory that could not (as it was given).
    [[nodiscard]] bool open(const std::filesystem::path& working_directory,
                            const std::filesystem::path& mail_directory, std::error_code& ec,
                            std::filesystem::path& failed);

    /// Puts the copies written in the working directory on the disk, before any of them
    /// replaces its message file.
    [[nodiscard]] bool sync_copies(std::error_code& ec);

    /// Puts everything written in both directories on the disk, bytes and names, each
    /// file system once: before MAIL.DAT, which still describes every message, goes.
    [[nodiscard]] bool sync_all(std::error_code& ec);

    /// Puts the names of the mail directory on the disk: MAIL.DAT deleted and MAIL.NEW
    /// renamed in its place, before the run says it is done.
    [[nodiscard]] bool sync_mail_directory(std::error_code& ec);

private:
    int working_ = -1;
    int mail_ = -1;             ///< the same as working_ when both are one directory
    bool one_file_system_ = true;
};

}  // namespace mailconv
