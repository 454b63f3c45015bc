// The calls of one host beneath the file services of dos_file.h, each implemented in
// that host's dos_file_*.cpp. A failure comes back as its reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/dos_file.h"

namespace platform::host {

/// Opens path with flags (O_RDONLY, O_RDWR, O_CREAT, O_EXCL), binary and not handed to
/// child processes; with O_EXCL never through a link, and only for its owner to read
/// and write. Returns the descriptor, or -1 with the reason in ec (is_a_directory for
/// a directory). Where the host looks at what it opened, seen holds the permissions
/// that it saw; with seen null it does not look.
[[nodiscard]] int open_file(const std::filesystem::path& path, int flags, std::error_code& ec,
                            FilePermissions* seen);

/// One read from the file position. Returns the count, or -1 with the reason in ec.
[[nodiscard]] std::ptrdiff_t read_file(int fd, std::span<std::uint8_t> buffer, std::error_code& ec);

/// One read at offset (not negative), the file position left alone. Returns the
/// count, or -1 with the reason in ec.
[[nodiscard]] std::ptrdiff_t read_file_at(int fd, std::int64_t offset,
                                          std::span<std::uint8_t> buffer, std::error_code& ec);

/// One write from the file position. Returns the count, or -1 with the reason in ec.
[[nodiscard]] std::ptrdiff_t write_file(int fd, std::span<const std::uint8_t> bytes,
                                        std::error_code& ec);

/// One write at offset (not negative), the file position left alone. Returns the
/// count, or -1 with the reason in ec.
[[nodiscard]] std::ptrdiff_t write_file_at(int fd, std::int64_t offset,
                                           std::span<const std::uint8_t> bytes,
                                           std::error_code& ec);

/// True for a file on disk (not a pipe, a device or a terminal).
[[nodiscard]] bool is_regular_file(int fd);

/// Lets a pipe at fd hold at least bytes where the host allows it: a writer much
/// quicker than its reader then wakes it once for many blocks, not once for each.
/// Anything else, and a pipe that the host keeps as it is, stays as it was.
void widen_pipe(int fd, std::size_t bytes);

/// Writes what the host holds of the file to the disk.
[[nodiscard]] std::error_code sync_file(int fd);

/// Gives the file fd the permissions of the file original_fd, whose open saw
/// original (see DosFile::take_permissions_of).
[[nodiscard]] std::error_code take_permissions(int fd, int original_fd,
                                               const FilePermissions& original);

/// Closes the descriptor; it is gone whatever the result.
[[nodiscard]] std::error_code close_file(int fd);

/// The reason an open of path for writing would be refused, found without opening it.
[[nodiscard]] std::error_code test_write_access(const std::filesystem::path& path);

[[nodiscard]] std::error_code remove_file(const std::filesystem::path& path);

/// Renames from to to; replaces an existing to only when replace is true.
[[nodiscard]] std::error_code rename_file(const std::filesystem::path& from,
                                          const std::filesystem::path& to, bool replace);

}  // namespace platform::host
