// Making what was written durable on Windows: each file that the run wrote is flushed
// through its own handle (FlushFileBuffers) before it is closed, since flushing a
// whole volume needs an administrator, and every rename is made with
// MOVEFILE_WRITE_THROUGH. The flushes of DiskSync have nothing left to do.
#include "mailconv/file_system_sync.h"

namespace mailconv {

bool sync_written_file(platform::DosFile& file) { return file.sync(); }

DiskSync::~DiskSync() = default;

bool DiskSync::open(const std::filesystem::path&, const std::filesystem::path&,
                    std::error_code& ec, std::filesystem::path&) {
    ec.clear();
    return true;
}

bool DiskSync::sync_copies(std::error_code& ec) {
    ec.clear();
    return true;
}

bool DiskSync::sync_all(std::error_code& ec) {
    ec.clear();
    return true;
}

bool DiskSync::sync_mail_directory(std::error_code& ec) {
    ec.clear();
    return true;
}

}  // namespace mailconv
