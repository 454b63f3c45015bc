// Files by handle on POSIX: open(2), pread(2), pwrite(2), rename without replacing.
#include "platform/dos_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_flags(FileMode mode) {
    switch (mode) {
        case FileMode::read_only:
            return O_RDONLY;
        case FileMode::read_write:
            return O_RDWR;
        case FileMode::read_write_create:
            return O_RDWR | O_CREAT;
        case FileMode::create_empty:
            return O_RDWR | O_CREAT | O_TRUNC;
    }
    return O_RDONLY;
}

}  // namespace

DosFile::~DosFile() {
    if (fd_ >= 0) ::close(fd_);
}

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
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
    int fd;
    do {
        fd = ::open(path.c_str(), open_flags(mode) | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail();
    // Only a read-only open reaches a directory (a writing one fails with EISDIR).
    if (mode == FileMode::read_only) {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            fail();
            ::close(fd);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error_ = std::make_error_code(std::errc::is_a_directory);
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    error_.clear();
    return true;
}

std::ptrdiff_t DosFile::read_at(std::int64_t offset, std::span<std::uint8_t> buffer) {
    if (offset < 0) {
        error_ = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    ssize_t got;
    do {
        got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) fail();
    return got;
}

std::ptrdiff_t DosFile::write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset < 0) {
        error_ = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    ssize_t put;
    do {
        put = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    if (put < 0) fail();
    return put;
}

std::ptrdiff_t DosFile::read(std::span<std::uint8_t> buffer) {
    ssize_t got;
    do {
        got = ::read(fd_, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) fail();
    return got;
}

bool DosFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd_, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        if (put == 0) {
            error_ = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

bool DosFile::sync() {
    if (::fsync(fd_) != 0) return fail();
    return true;
}

bool DosFile::close() {
    if (fd_ < 0) return true;
    int fd = std::exchange(fd_, -1);
    // The descriptor is gone after close(2) whatever it returns, EINTR included.
    if (::close(fd) != 0) return fail();
    return true;
}

bool remove_file(const std::filesystem::path& path, std::error_code& ec) {
    if (::unlink(path.c_str()) != 0) {
        ec = last_error();
        return false;
    }
    ec.clear();
    return true;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& ec) {
    ec.clear();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        ec = last_error();
        return false;
    }
    // A file system without the no-replace rename: a hard link fails where the new
    // name exists, which is the check we need without a window between test and act.
    if (::link(from.c_str(), to.c_str()) != 0) {
        ec = last_error();
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        ec = last_error();
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ec = last_error();
        return false;
    }
    ec.clear();
    return true;
}

bool sync_directory(const std::filesystem::path& directory, std::error_code& ec) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    ec = ok ? std::error_code() : last_error();
    ::close(fd);
    return ok;
}

}  // namespace platform
