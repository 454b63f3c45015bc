// Files by handle on Windows: the C runtime's binary-mode handles, and renames
// through MoveFileExW, which never replaces a file unless told to.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/dos_file.h"

namespace platform {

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

int open_flags(FileMode mode) {
    switch (mode) {
        case FileMode::read_only:
            return _O_RDONLY;
        case FileMode::read_write:
            return _O_RDWR;
        case FileMode::read_write_create:
            return _O_RDWR | _O_CREAT;
        case FileMode::create_empty:
            return _O_RDWR | _O_CREAT | _O_TRUNC;
    }
    return _O_RDONLY;
}

bool names_directory(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/// At most this many bytes go to one _read or _write, whose count is an int.
unsigned chunk_of(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned>(size);
}

/// False, with the reason in error, when fd is no open handle. The runtime treats a
/// call on a closed handle as a fault of the program rather than an error to return.
bool usable(int fd, std::error_code& error) {
    if (fd >= 0) return true;
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
}

}  // namespace

DosFile::~DosFile() {
    if (fd_ >= 0) ::_close(fd_);
}

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::_close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

bool DosFile::fail() {
    error_ = last_error();
    return false;
}

bool DosFile::open(const std::filesystem::path& path, FileMode mode) {
    if (fd_ >= 0) close();
    // Binary: no CR LF translation and no Ctrl-Z end; not handed to child processes.
    const int fd =
        ::_wopen(path.c_str(), open_flags(mode) | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        // Windows refuses to open a directory as a file with "Permission denied".
        if (errno == EACCES && names_directory(path)) {
            error_ = std::make_error_code(std::errc::is_a_directory);
            return false;
        }
        return fail();
    }
    fd_ = fd;
    error_.clear();
    return true;
}

std::ptrdiff_t DosFile::read_at(std::int64_t offset, std::span<std::uint8_t> buffer) {
    if (!usable(fd_, error_)) return -1;
    if (offset < 0) {
        error_ = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    // There is no positioned read on a runtime handle: go there and come back.
    const __int64 position = ::_lseeki64(fd_, 0, SEEK_CUR);
    if (position < 0 || ::_lseeki64(fd_, offset, SEEK_SET) < 0) {
        fail();
        return -1;
    }
    const int got = ::_read(fd_, buffer.data(), chunk_of(buffer.size()));
    if (got < 0) fail();
    if (::_lseeki64(fd_, position, SEEK_SET) < 0) {
        fail();
        return -1;
    }
    return got;
}

std::ptrdiff_t DosFile::write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    if (!usable(fd_, error_)) return -1;
    if (offset < 0) {
        error_ = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    const __int64 position = ::_lseeki64(fd_, 0, SEEK_CUR);
    if (position < 0 || ::_lseeki64(fd_, offset, SEEK_SET) < 0) {
        fail();
        return -1;
    }
    const int put = ::_write(fd_, bytes.data(), chunk_of(bytes.size()));
    if (put < 0) fail();
    if (::_lseeki64(fd_, position, SEEK_SET) < 0) {
        fail();
        return -1;
    }
    return put;
}

std::ptrdiff_t DosFile::read(std::span<std::uint8_t> buffer) {
    if (!usable(fd_, error_)) return -1;
    const int got = ::_read(fd_, buffer.data(), chunk_of(buffer.size()));
    if (got < 0) fail();
    return got;
}

bool DosFile::write_all(std::span<const std::uint8_t> bytes) {
    if (!usable(fd_, error_)) return false;
    while (!bytes.empty()) {
        const int put = ::_write(fd_, bytes.data(), chunk_of(bytes.size()));
        if (put < 0) return fail();
        if (put == 0) {
            error_ = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

bool DosFile::sync() {
    if (!usable(fd_, error_)) return false;
    if (::_commit(fd_) != 0) return fail();
    return true;
}

bool DosFile::close() {
    if (fd_ < 0) return true;
    const int fd = std::exchange(fd_, -1);
    if (::_close(fd) != 0) return fail();
    return true;
}

bool remove_file(const std::filesystem::path& path, std::error_code& ec) {
    if (::_wunlink(path.c_str()) != 0) {
        ec = last_error();
        return false;
    }
    ec.clear();
    return true;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& ec) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails where the new name exists.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        ec = from_win32(GetLastError());
        return false;
    }
    ec.clear();
    return true;
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ec = from_win32(GetLastError());
        return false;
    }
    ec.clear();
    return true;
}

bool sync_directory(const std::filesystem::path& directory, std::error_code& ec) {
    // Windows keeps names durable itself once a move was made with
    // MOVEFILE_WRITE_THROUGH; a directory cannot be flushed as a file can.
    if (!names_directory(directory)) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace platform
