// Files by handle on Windows: the C runtime's binary-mode handles, and renames
// through MoveFileExW, which never replaces a file unless told to.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "platform/dos_file_host.h"

namespace platform::host {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

/// The portable code for a Win32 error where there is one, so that callers and
/// messages see the same reasons as on other hosts.
std::error_code from_win32(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::make_error_code(std::errc::permission_denied);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::make_error_code(std::errc::no_space_on_device);
        case ERROR_NOT_SAME_DEVICE:
            return std::make_error_code(std::errc::cross_device_link);
        default:
            return {static_cast<int>(code), std::system_category()};
    }
}

bool names_directory(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/// At most this many bytes go to one _read or _write, whose count is an int.
unsigned chunk_of(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned>(size);
}

/// Runs transfer at offset: the runtime has no positioned read or write, so go there
/// and come back.
template <typename Transfer>
std::ptrdiff_t at_offset(int fd, std::int64_t offset, std::error_code& ec, Transfer transfer) {
    const __int64 position = ::_lseeki64(fd, 0, SEEK_CUR);
    if (position < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0) {
        ec = last_error();
        return -1;
    }
    const int done = transfer();
    if (done < 0) ec = last_error();
    if (::_lseeki64(fd, position, SEEK_SET) < 0) {
        ec = last_error();
        return -1;
    }
    return done;
}

}  // namespace

int open_file(const std::filesystem::path& path, int flags, std::error_code& ec, FilePermissions*) {
    // Binary: no CR LF translation and no Ctrl-Z end; not handed to child processes.
    // With O_EXCL the open fails where any entry of the name exists, a link included.
    const int fd = ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return fd;
    // Windows refuses to open a directory as a file with "Permission denied".
    if (errno == EACCES && names_directory(path)) {
        ec = std::make_error_code(std::errc::is_a_directory);
    } else {
        ec = last_error();
    }
    return -1;
}

std::ptrdiff_t read_file(int fd, std::span<std::uint8_t> buffer, std::error_code& ec) {
    const int got = ::_read(fd, buffer.data(), chunk_of(buffer.size()));
    if (got < 0) ec = last_error();
    return got;
}

std::ptrdiff_t read_file_at(int fd, std::int64_t offset, std::span<std::uint8_t> buffer,
                            std::error_code& ec) {
    return at_offset(fd, offset, ec,
                     [&] { return ::_read(fd, buffer.data(), chunk_of(buffer.size())); });
}

std::ptrdiff_t write_file(int fd, std::span<const std::uint8_t> bytes, std::error_code& ec) {
    const int put = ::_write(fd, bytes.data(), chunk_of(bytes.size()));
    if (put < 0) ec = last_error();
    return put;
}

std::ptrdiff_t write_file_at(int fd, std::int64_t offset, std::span<const std::uint8_t> bytes,
                             std::error_code& ec) {
    return at_offset(fd, offset, ec,
                     [&] { return ::_write(fd, bytes.data(), chunk_of(bytes.size())); });
}

bool is_regular_file(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK;
}

void widen_pipe(int, std::size_t) {
    // A pipe's size is chosen when it is made.
}

std::error_code sync_file(int fd) {
    // FlushFileBuffers through the file's own handle.
    return ::_commit(fd) == 0 ? std::error_code() : last_error();
}

std::error_code take_permissions(int, int, const FilePermissions&) {
    // A new file is an ordinary writable one like the file it replaces; a read-only
    // one keeps its attribute through rename_file, once the file is complete.
    return {};
}

std::error_code close_file(int fd) { return ::_close(fd) == 0 ? std::error_code() : last_error(); }

std::error_code test_write_access(const std::filesystem::path& path) {
    // Windows keeps write permission of a file in its read-only attribute.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return from_win32(GetLastError());
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
        return std::make_error_code(std::errc::permission_denied);
    return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
    if (::_wunlink(path.c_str()) == 0) return {};
    // Windows refuses to delete a directory as a file with "Permission denied".
    if (errno == EACCES && names_directory(path))
        return std::make_error_code(std::errc::is_a_directory);
    return last_error();
}

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                            bool replace) {
    if (!replace) {
        // Without MOVEFILE_REPLACE_EXISTING the move fails where the new name exists.
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
            return from_win32(GetLastError());
        return {};
    }
    // MoveFileExW never replaces a read-only file: the attribute comes off just before
    // the move, back on if the move fails, and goes to the file that took its place.
    const DWORD old_attributes = GetFileAttributesW(to.c_str());
    const bool read_only =
        old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only && !SetFileAttributesW(to.c_str(), old_attributes & ~FILE_ATTRIBUTE_READONLY))
        return from_win32(GetLastError());
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::error_code ec = from_win32(GetLastError());
        // The old file is still there: it gets its attribute back, as far as it can.
        if (read_only) (void)SetFileAttributesW(to.c_str(), old_attributes);
        return ec;
    }
    if (!read_only) return {};
    const DWORD new_attributes = GetFileAttributesW(to.c_str());
    if (new_attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(to.c_str(), new_attributes | FILE_ATTRIBUTE_READONLY))
        return from_win32(GetLastError());
    return {};
}

}  // namespace platform::host
