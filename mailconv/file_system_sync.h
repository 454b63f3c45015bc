// Making what a run wrote durable: file by file where the host can only do it that
// way, else once for each file system at the end.
#pragma once

#include <filesystem>
#include <span>
#include <system_error>

#include "platform/dos_file.h"

namespace mailconv {

/// Called for each file the run wrote, before it is closed: flushes it to the disk
/// through its own handle where the host has no flush of a whole file system
/// (Windows); elsewhere sync_file_systems does it once for all. Returns false, the
/// reason in file.error(), when the flush fails.
bool sync_written_file(platform::DosFile& file);

/// Writes to the disk all data and names held in memory for the file systems that
/// hold the given directories, each file system once (on Windows everything is
/// durable already, file by file and through moves that write through). Returns
/// false, the reason in ec, at the first one that fails.
bool sync_file_systems(std::span<const std::filesystem::path> directories, std::error_code& ec);

}  // namespace mailconv
