// Making everything written to a file system durable, once for the whole run.
#pragma once

#include <filesystem>
#include <span>
#include <system_error>

namespace mailconv {

/// Writes to the disk all data and names held in memory for the file systems that
/// hold the given directories, each file system once. Returns false, the reason in
/// ec, at the first one that fails.
bool sync_file_systems(std::span<const std::filesystem::path> directories, std::error_code& ec);

}  // namespace mailconv
