// Making what was written durable on Windows: each file that the run wrote is flushed
// through its own handle (FlushFileBuffers) before it is closed, since flushing a
// whole volume needs an administrator.
#include "mailconv/file_system_sync.h"

namespace mailconv {

bool sync_written_file(platform::DosFile& file) { return file.sync(); }

bool sync_file_systems(std::span<const std::filesystem::path>, std::error_code& ec) {
    // Every file was flushed before its close, and every rename was made with
    // MOVEFILE_WRITE_THROUGH.
    ec.clear();
    return true;
}

}  // namespace mailconv
