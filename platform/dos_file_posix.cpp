// Files by handle on POSIX: open(2), pread(2), pwrite(2), fchown(2) and fchmod(2),
// and a rename that never replaces.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_file_host.h"

namespace platform::host {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

/// True for a failed chown that only says this process may not give that owner: not
/// root, or an owner that this system cannot name (a user namespace).
bool owner_refused(int error) { return error == EPERM || error == EINVAL; }

/// The byte count of one read or write, made again when a signal interrupted it; -1,
/// the reason in ec, when it failed.
template <typename Call>
std::ptrdiff_t transferred(std::error_code& ec, Call call) {
    ssize_t done;
    do {
        done = call();
    } while (done < 0 && errno == EINTR);
    if (done < 0) ec = last_error();
    return done;
}

}  // namespace

int open_file(const std::filesystem::path& path, int flags, std::error_code& ec,
              FilePermissions* seen) {
    const bool new_file = (flags & O_EXCL) != 0;
    if (new_file) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, new_file ? 0600 : 0666);
#ifdef O_NOATIME
        // A file of another owner is read without that: only its owner may.
        if (fd < 0 && errno == EPERM && (flags & O_NOATIME) != 0) {
            flags &= ~O_NOATIME;
            errno = EINTR;
        }
#endif
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ec = last_error();
        return -1;
    }
    // Only a read-only open reaches a directory (a writing one fails with EISDIR); one
    // of a listed file is not looked at.
    if ((flags & O_ACCMODE) == O_RDONLY && seen != nullptr) {
        struct stat st;
        const bool known = ::fstat(fd, &st) == 0;
        if (!known || S_ISDIR(st.st_mode)) {
            ec = known ? std::make_error_code(std::errc::is_a_directory) : last_error();
            ::close(fd);
            return -1;
        }
        // Kept, so that a copy that is to replace this file takes its permissions
        // without looking again.
        *seen = {.known = true,
                .mode = static_cast<std::uint32_t>(st.st_mode & 07777),
                .owner = static_cast<std::uint32_t>(st.st_uid),
                .group = static_cast<std::uint32_t>(st.st_gid)};
    }
    return fd;
}

std::ptrdiff_t read_file(int fd, std::span<std::uint8_t> buffer, std::error_code& ec) {
    return transferred(ec, [&] { return ::read(fd, buffer.data(), buffer.size()); });
}

std::ptrdiff_t read_file_at(int fd, std::int64_t offset, std::span<std::uint8_t> buffer,
                            std::error_code& ec) {
    return transferred(ec, [&] {
        return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    });
}

std::ptrdiff_t write_file(int fd, std::span<const std::uint8_t> bytes, std::error_code& ec) {
    return transferred(ec, [&] { return ::write(fd, bytes.data(), bytes.size()); });
}

std::ptrdiff_t write_file_at(int fd, std::int64_t offset, std::span<const std::uint8_t> bytes,
                             std::error_code& ec) {
    return transferred(ec, [&] {
        return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    });
}

bool is_regular_file(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void widen_pipe(int fd, std::size_t bytes) {
#if defined(F_SETPIPE_SZ)
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int now = ::fcntl(fd, F_GETPIPE_SZ);
    // Refused beyond the host's limit for this user: the pipe works as it is.
    if (now >= 0 && static_cast<std::size_t>(now) < bytes) (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
    (void)fd;
    (void)bytes;
#endif
}

std::error_code sync_file(int fd) { return ::fsync(fd) == 0 ? std::error_code() : last_error(); }

std::error_code take_permissions(int fd, int original_fd, const FilePermissions& seen) {
    uid_t owner = static_cast<uid_t>(seen.owner);
    gid_t group = static_cast<gid_t>(seen.group);
    mode_t mode = static_cast<mode_t>(seen.mode);
    if (!seen.known) {
        struct stat original;
        if (::fstat(original_fd, &original) != 0) return last_error();
        owner = original.st_uid;
        group = original.st_gid;
        mode = original.st_mode & 07777;
    }
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits
    // that the mode then sets again. Where the owner may not be given, the group alone
    // may (a user in the file's group).
    if (::fchown(fd, owner, group) != 0) {
        if (!owner_refused(errno)) return last_error();
        if (::fchown(fd, static_cast<uid_t>(-1), group) != 0 && !owner_refused(errno))
            return last_error();
    }
    if (::fchmod(fd, mode) != 0) return last_error();
    return {};
}

std::error_code close_file(int fd) {
    // The descriptor is gone after close(2) whatever it returns, EINTR included.
    return ::close(fd) == 0 ? std::error_code() : last_error();
}

std::error_code test_write_access(const std::filesystem::path& path) {
    // The effective user and groups decide, as they do for an open.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? std::error_code()
                                                                       : last_error();
}

std::error_code remove_file(const std::filesystem::path& path) {
    return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                            bool replace) {
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return last_error();
    // A file system without the no-replace rename: a hard link fails where the new
    // name exists, which is the check we need without a window between test and act.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    if (::unlink(from.c_str()) != 0) {
        const std::error_code ec = last_error();
        // The new name goes again, so that the file keeps its one old name.
        (void)::unlink(to.c_str());
        return ec;
    }
    return {};
}

}  // namespace platform::host
