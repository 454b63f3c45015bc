// Making what was written durable on Windows: each regular file of the directories
// flushed with FlushFileBuffers, since flushing a whole volume needs an
// administrator.
#include <windows.h>

#include <system_error>

#include "mailconv/file_system_sync.h"

namespace mailconv {

namespace {

/// Flushes the file if it can be opened for writing; a file that cannot (one only
/// to be read, say) holds nothing that this run wrote.
bool flush_file(const std::filesystem::path& file, std::error_code& ec) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return true;
    const bool ok = FlushFileBuffers(handle) != 0;
    if (!ok) ec = {static_cast<int>(GetLastError()), std::system_category()};
    CloseHandle(handle);
    return ok;
}

}  // namespace

bool sync_file_systems(std::span<const std::filesystem::path> directories, std::error_code& ec) {
    ec.clear();
    for (const auto& directory : directories) {
        std::filesystem::directory_iterator entries(directory, ec);
        if (ec) return false;
        for (const auto& entry : entries) {
            std::error_code type_ec;
            if (!entry.is_regular_file(type_ec)) continue;
            if (!flush_file(entry.path(), ec)) return false;
        }
    }
    return true;
}

}  // namespace mailconv
