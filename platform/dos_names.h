// DOS file names on the host: the directory search for names without extension, and
// finding an existing file by a name without regard to case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

#ifdef _WIN32
/// The separator of the host's paths, and the other one that a user may type.
inline constexpr char path_separator = '\\';
inline constexpr char other_separator = '/';
#else
/// The separator of the host's paths, and the other one that a user may type.
inline constexpr char path_separator = '/';
inline constexpr char other_separator = '\\';
#endif

/// The names of the regular files in directory whose names hold no "." (the DOS
/// pattern "*."), in the order the directory gives them. Directories and other
/// entries are passed over; a link counts by what it points to. A directory that
/// cannot be read gives no names.
[[nodiscard]] std::vector<std::string> find_names_without_extension(
    const std::filesystem::path& directory);

/// True when name stays inside the directory it is looked up in: not empty, no "/"
/// or "\", and neither "." nor "..".
[[nodiscard]] bool is_plain_name(std::string_view name);

/// Compares two names as DOS does: the letters a to z equal A to Z.
[[nodiscard]] bool same_name_ignoring_case(std::string_view a, std::string_view b);

/// The name under which a file called name exists in directory: name itself when an
/// entry of that exact name exists, else the first (in byte order) of the entries
/// whose names match it without regard to case. Returns nothing when no entry matches
/// or when name is not a plain name.
[[nodiscard]] std::optional<std::string> find_existing_name(const std::filesystem::path& directory,
                                                            std::string_view name);

/// The name to open for a file the programs name: the existing name found by
/// find_existing_name, else name as it is written (to create it under that name).
[[nodiscard]] std::string dos_file_name(const std::filesystem::path& directory,
                                        std::string_view name);

}  // namespace platform
