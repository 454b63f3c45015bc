// The one command line every program adds on a modern host: a lone --help or
// --version answered on standard output.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

namespace platform {

/// When the command line holds exactly one argument after the program name
/// (argument_count == 1) and it is "--help" or "--version", prints the usage text or
/// "<program> <version>" to out and returns true; the caller then exits with status 0.
/// Any other command line returns false and prints nothing.
[[nodiscard]] bool answer_help_or_version(std::size_t argument_count,
                                          std::string_view first_argument, std::string_view program,
                                          std::string_view usage, std::ostream& out);

}  // namespace platform
