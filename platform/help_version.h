// The one command line every program adds on a modern host: a lone --help or
// --version answered on standard output.
#pragma once

#include <ostream>
#include <string_view>

namespace platform {

/// When the only argument (argv[1], with argc == 2) is exactly "--help" or "--version",
/// prints the usage text or "<program> <version>" to out and returns true; the caller
/// then exits with status 0. Any other command line returns false and prints nothing.
bool answer_help_or_version(int argc, const char* const* argv, std::string_view program,
                            std::string_view usage, std::ostream& out);

}  // namespace platform
