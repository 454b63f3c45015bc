// DOS file names on POSIX: readdir(3), with d_type saving a stat per entry.
#include "platform/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

/// True when the entry may be a regular file: the listing or a look at it says so, or
/// its kind cannot be learned (a link into a directory this user may not enter, an I/O
/// error on a network mount). Only an entry known to be something else is passed over.
bool may_be_regular_file(DIR* dir, const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    // Only file systems that leave the type unknown, and links, cost a stat.
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) return true;
    return S_ISREG(st.st_mode);
}

}  // namespace

bool DirectoryNames::read(const std::filesystem::path& directory) {
    clear();
    error_.clear();
    DirHandle dir(opendir(directory.c_str()));
    if (!dir) {
        error_ = {errno, std::generic_category()};
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno == 0) break;
            error_ = {errno, std::generic_category()};
            clear();
            return false;
        }
        const bool without_extension =
            std::strchr(entry->d_name, '.') == nullptr && may_be_regular_file(dir.get(), entry);
        add(entry->d_name, without_extension);
    }
    index();
    return true;
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::string> find_existing_name(const std::filesystem::path& directory,
                                              std::string_view name) {
    if (!is_plain_name(name)) return std::nullopt;
    std::string exact(name);
    struct stat st;
    if (fstatat(AT_FDCWD, (directory / exact).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    DirHandle dir(opendir(directory.c_str()));
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = readdir(dir.get())) {
        if (!same_name_ignoring_case(entry->d_name, name)) continue;
        // Two names that differ only in case cannot both be the DOS file: take the
        // first in byte order, so that the choice does not hang on directory order.
        if (!found || std::strcmp(entry->d_name, found->c_str()) < 0) found = entry->d_name;
    }
    return found;
}

}  // namespace platform
