// DOS file names on Windows: FindFirstFileW over the directory, and the names that
// Windows itself reserves for devices kept out of the lookup.
#include <windows.h>

#include <array>
#include <cstring>
#include <memory>

#include "platform/ascii.h"
#include "platform/dos_names.h"

namespace platform {

namespace {

struct FindCloser {
    void operator()(HANDLE find) const { FindClose(find); }
};
/// An open directory search, closed when it goes.
using FindHandle = std::unique_ptr<void, FindCloser>;

FindHandle find_first(const std::filesystem::path& directory, WIN32_FIND_DATAW& entry) {
    HANDLE find = FindFirstFileExW((directory / L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    return FindHandle(find == INVALID_HANDLE_VALUE ? nullptr : find);
}

/// The entry's name in the narrow characters the programs use; false for a name
/// that has no such spelling (it cannot be a name the programs look for).
bool narrow_name(const WIN32_FIND_DATAW& entry, std::string& name) {
    try {
        name = std::filesystem::path(entry.cFileName).string();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

/// True when the entry may be a regular file: the listing or a look at what a link
/// points to says so, or that look fails (the kind cannot be learned). Only an entry
/// known to be something else is passed over.
bool may_be_regular_file(const std::filesystem::path& directory, const WIN32_FIND_DATAW& entry) {
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    // Only a link costs a second look, at what it points to.
    const DWORD target = GetFileAttributesW((directory / entry.cFileName).c_str());
    return target == INVALID_FILE_ATTRIBUTES ||
           !(target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

/// True when Windows opens a device for name in any directory: CON, PRN, AUX, NUL,
/// COM1 to COM9, LPT1 to LPT9, CONIN$ and CONOUT$, whatever extension follows and
/// with trailing blanks, in either case ("com1.dis" is the first serial port).
bool is_device_name(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = ascii_upper(c);
    constexpr std::array<std::string_view, 6> plain = {"CON", "PRN",    "AUX",
                                                       "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : plain) {
        if (base == device) return true;
    }
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

}  // namespace

bool DirectoryNames::read(const std::filesystem::path& directory) {
    clear();
    error_.clear();
    WIN32_FIND_DATAW entry;
    FindHandle find = find_first(directory, entry);
    if (!find) {
        const DWORD first = GetLastError();
        // A directory with no entry at all (the root of a drive, say) is empty.
        if (first == ERROR_FILE_NOT_FOUND) {
            index();
            return true;
        }
        error_ = {static_cast<int>(first), std::system_category()};
        return false;
    }
    do {
        // A name with no narrow spelling cannot be a name the programs look for.
        std::string name;
        if (!narrow_name(entry, name)) continue;
        add(name, std::wcschr(entry.cFileName, L'.') == nullptr &&
                      may_be_regular_file(directory, entry));
    } while (FindNextFileW(find.get(), &entry));
    if (const DWORD last = GetLastError(); last != ERROR_NO_MORE_FILES) {
        error_ = {static_cast<int>(last), std::system_category()};
        clear();
        return false;
    }
    index();
    return true;
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Besides the separators: a drive ("C:X.DIS") or stream name, and the wild cards
    // and other characters that no Windows file name holds.
    if (name.find_first_of(std::string_view("/\\:*?\"<>|\0", 10)) != std::string_view::npos)
        return false;
    return !is_device_name(name);
}

std::optional<std::string> find_existing_name(const std::filesystem::path& directory,
                                              std::string_view name) {
    if (!is_plain_name(name)) return std::nullopt;
    WIN32_FIND_DATAW entry;
    FindHandle find = find_first(directory, entry);
    if (!find) return std::nullopt;
    // Windows would find the file under any case itself, but a directory shared with
    // another host may hold names that differ only in case: the same choice as there.
    std::optional<std::string> found;
    do {
        std::string entry_name;
        if (!narrow_name(entry, entry_name)) continue;
        if (entry_name == name) return entry_name;
        if (!same_name_ignoring_case(entry_name, name)) continue;
        if (!found || entry_name < *found) found = std::move(entry_name);
    } while (FindNextFileW(find.get(), &entry));
    return found;
}

}  // namespace platform
