// Files by handle, the same on every host: the handle's life, the checks made before
// a host call, whole writes, and the stream buffer over an open file.
#include "platform/dos_file.h"

#include <fcntl.h>

#include <utility>

#include "platform/dos_file_host.h"

namespace platform {

namespace {

/// The open flags for mode, as both hosts' C libraries name them; each host adds its
/// own (binary, not inherited, no link followed).
int open_flags(FileMode mode) {
    switch (mode) {
        case FileMode::read_only:
            return O_RDONLY;
        case FileMode::read_only_listed:
#ifdef O_NOATIME
            return O_RDONLY | O_NOATIME;
#else
            return O_RDONLY;
#endif
        case FileMode::read_write:
            return O_RDWR;
        case FileMode::read_write_create:
            return O_RDWR | O_CREAT;
        case FileMode::create_new:
            return O_RDWR | O_CREAT | O_EXCL;
    }
    return O_RDONLY;
}

}  // namespace

DosFile::~DosFile() {
    // A failure to close is told only through close(); a handle that goes unclosed
    // belongs to a step that has already failed or only read.
    if (fd_ >= 0) (void)host::close_file(fd_);
}

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), permissions_(other.permissions_), error_(other.error_) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) (void)host::close_file(fd_);  // as in the destructor
        fd_ = std::exchange(other.fd_, -1);
        permissions_ = other.permissions_;
        error_ = other.error_;
    }
    return *this;
}

bool DosFile::fail(std::error_code reason) {
    error_ = reason;
    return false;
}

bool DosFile::open(const std::filesystem::path& path, FileMode mode) {
    // The file held before was the caller's to close and check.
    if (fd_ >= 0) (void)close();
    std::error_code ec;
    permissions_ = {};
    const int fd = host::open_file(path, open_flags(mode), ec,
                                   mode == FileMode::read_only_listed ? nullptr : &permissions_);
    if (fd < 0) {
        permissions_ = {};
        return fail(ec);
    }
    fd_ = fd;
    error_.clear();
    return true;
}

std::ptrdiff_t DosFile::read_at(std::int64_t offset, std::span<std::uint8_t> buffer) {
    if (fd_ < 0 || offset < 0) {
        error_ = std::make_error_code(fd_ < 0 ? std::errc::bad_file_descriptor
                                              : std::errc::invalid_argument);
        return -1;
    }
    return host::read_file_at(fd_, offset, buffer, error_);
}

std::ptrdiff_t DosFile::read(std::span<std::uint8_t> buffer) {
    if (fd_ < 0) {
        error_ = std::make_error_code(std::errc::bad_file_descriptor);
        return -1;
    }
    return host::read_file(fd_, buffer, error_);
}

bool DosFile::write_all_at(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return fail(std::make_error_code(std::errc::bad_file_descriptor));
    if (offset < 0) return fail(std::make_error_code(std::errc::invalid_argument));
    while (!bytes.empty()) {
        const std::ptrdiff_t put = host::write_file_at(fd_, offset, bytes, error_);
        if (put < 0) return false;
        // A write that takes nothing and names no reason: the disk is full.
        if (put == 0) return fail(std::make_error_code(std::errc::no_space_on_device));
        offset += put;
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

bool DosFile::is_regular_file() const { return fd_ >= 0 && host::is_regular_file(fd_); }

bool DosFile::sync() {
    if (fd_ < 0) return fail(std::make_error_code(std::errc::bad_file_descriptor));
    if (const std::error_code ec = host::sync_file(fd_)) return fail(ec);
    return true;
}

bool DosFile::take_permissions_of(const DosFile& original) {
    if (fd_ < 0 || original.fd_ < 0)
        return fail(std::make_error_code(std::errc::bad_file_descriptor));
    if (const std::error_code ec = host::take_permissions(fd_, original.fd_, original.permissions_))
        return fail(ec);
    return true;
}

bool DosFile::close() {
    if (fd_ < 0) return true;
    if (const std::error_code ec = host::close_file(std::exchange(fd_, -1))) return fail(ec);
    return true;
}

DosFileStreamBuf::int_type DosFileStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::ptrdiff_t got = file_.read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
    if (got <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::error_code test_write_access(const std::filesystem::path& path) {
    return host::test_write_access(path);
}

bool remove_file(const std::filesystem::path& path, std::error_code& ec) {
    ec = host::remove_file(path);
    return !ec;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& ec) {
    ec = host::rename_file(from, to, false);
    return !ec;
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
    ec = host::rename_file(from, to, true);
    return !ec;
}

}  // namespace platform
