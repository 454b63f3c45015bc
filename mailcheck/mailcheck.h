// mailcheck: a read-only check of a mail directory. It tells the damage it finds and
// what mailfix's rebuild, or for a version-8 index mailconv's conversion, would change,
// from the same plans that those programs carry out, and writes nothing.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "mailcheck/files_ahead.h"

namespace mailcheck {

/// Exit statuses of a check.
namespace exit_status {
/// No damage (a version-8 index: mailconv would convert every message whole).
inline constexpr int ok = 0;
/// Damage, or for a version-8 index a message that mailconv would not convert whole.
inline constexpr int damage = 1;
/// The check could not be made: MAIL.DAT or the directory unreadable, or standard
/// output that could not be written.
inline constexpr int not_checked = 2;
}  // namespace exit_status

/// Checks the mail directory: MAIL.DAT and the message files in it, these read ahead as
/// ahead says (the lines are the same either way). Returns the exit status.
int check_directory(const std::filesystem::path& directory, std::ostream& out,
                    ReadingAhead ahead = ReadingAhead::where_it_pays);

/// The program: arguments (without the program name) and standard output. Returns the
/// exit status.
int run(const std::vector<std::string>& args, std::ostream& out);

}  // namespace mailcheck
