// Making what a run wrote durable on POSIX hosts: syncfs(2) and fsync(2) of a directory,
// through handles opened at the start of the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mailconv/file_system_sync.h"

namespace mailconv {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_directory(const std::filesystem::path& directory) {
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool sync_written_file(platform::DosFile&) {
    // One syncfs(2) for a batch of copies is far cheaper than a sync per file.
    return true;
}

DiskSync::~DiskSync() {
    // Only read from: closing has nothing to report.
    if (mail_ >= 0 && mail_ != working_) ::close(mail_);
    if (working_ >= 0) ::close(working_);
}

bool DiskSync::open(const std::filesystem::path& working_directory,
                    const std::filesystem::path& mail_directory, std::error_code& ec,
                    std::filesystem::path& failed) {
    ec.clear();
    working_ = open_directory(working_directory);
    if (working_ < 0) {
        ec = last_error();
        failed = working_directory;
        return false;
    }
    mail_ = open_directory(mail_directory);
    if (mail_ < 0) {
        ec = last_error();
        failed = mail_directory;
        return false;
    }
    struct stat working {}, mail {};
    if (::fstat(working_, &working) != 0) {
        ec = last_error();
        failed = working_directory;
        return false;
    }
    if (::fstat(mail_, &mail) != 0) {
        ec = last_error();
        failed = mail_directory;
        return false;
    }
    one_file_system_ = working.st_dev == mail.st_dev;
    if (one_file_system_ && working.st_ino == mail.st_ino) {
        ::close(mail_);
        mail_ = working_;
    }
    return true;
}

bool DiskSync::sync_copies(std::error_code& ec) {
    ec.clear();
    if (::syncfs(working_) != 0) ec = last_error();
    return !ec;
}

bool DiskSync::sync_all(std::error_code& ec) {
    if (!sync_copies(ec)) return false;
    if (!one_file_system_ && ::syncfs(mail_) != 0) ec = last_error();
    return !ec;
}

bool DiskSync::sync_mail_directory(std::error_code& ec) {
    ec.clear();
    if (::fsync(mail_) != 0) ec = last_error();
    return !ec;
}

}  // namespace mailconv
