// Syncing file systems on POSIX hosts with syncfs(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "mailconv/file_system_sync.h"

namespace mailconv {

bool sync_written_file(platform::DosFile&) {
    // One syncfs(2) per file system at the end is far cheaper than a sync per file.
    return true;
}

bool sync_file_systems(std::span<const std::filesystem::path> directories, std::error_code& ec) {
    ec.clear();
    std::vector<dev_t> done;
    for (const auto& directory : directories) {
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            ec = {errno, std::generic_category()};
            return false;
        }
        struct stat info {};
        bool ok = ::fstat(fd, &info) == 0;
        bool seen = false;
        for (dev_t d : done) seen = seen || (ok && d == info.st_dev);
        if (ok && !seen) {
            ok = ::syncfs(fd) == 0;
            done.push_back(info.st_dev);
        }
        if (!ok) ec = {errno, std::generic_category()};
        ::close(fd);
        if (!ok) return false;
    }
    return true;
}

}  // namespace mailconv
