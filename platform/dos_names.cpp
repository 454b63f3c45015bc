// DOS file names, the same on every host: comparing names without regard to case,
// and the name to open for a file the programs name.
#include "platform/dos_names.h"

#include "platform/ascii.h"

namespace platform {

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

std::string dos_file_name(const std::filesystem::path& directory, std::string_view name) {
    if (auto existing = find_existing_name(directory, name)) return *existing;
    return std::string(name);
}

}  // namespace platform
