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

bool is_regular_entry(DIR* dir, const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    // Only file systems that leave the type unknown, and links, cost a stat.
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) return false;
    return S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> find_names_without_extension(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    DirHandle dir(opendir(directory.c_str()));
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strchr(entry->d_name, '.') != nullptr) continue;
        if (is_regular_entry(dir.get(), entry)) names.emplace_back(entry->d_name);
    }
    return names;
}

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
            std::strchr(entry->d_name, '.') == nullptr && is_regular_entry(dir.get(), entry);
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
