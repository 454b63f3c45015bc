// A lone --help or --version, the same on every host.
#include "platform/help_version.h"

#include <string_view>

namespace platform {

bool answer_help_or_version(int argc, const char* const* argv, std::string_view program,
                            std::string_view usage, std::ostream& out) {
    if (argc != 2 || argv[1] == nullptr) return false;
    const std::string_view arg = argv[1];
    if (arg == "--help") {
        out << usage;
        out.flush();
        return true;
    }
    if (arg == "--version") {
        out << program << ' ' << BBS_TOOLS_VERSION << '\n';
        out.flush();
        return true;
    }
    return false;
}

}  // namespace platform
