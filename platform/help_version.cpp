// A lone --help or --version, the same on every host.
#include "platform/help_version.h"

#include <string_view>

namespace platform {

bool answer_help_or_version(std::size_t argument_count, std::string_view first_argument,
                            std::string_view program, std::string_view usage, std::ostream& out) {
    if (argument_count != 1) return false;
    if (first_argument == "--help") {
        out << usage;
        out.flush();
        return true;
    }
    if (first_argument == "--version") {
        out << program << ' ' << BBS_TOOLS_VERSION << '\n';
        out.flush();
        return true;
    }
    return false;
}

}  // namespace platform
