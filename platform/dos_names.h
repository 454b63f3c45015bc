// DOS file names on the host: the directory search for names without extension, and
// finding an existing file by a name without regard to case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

/// The entries of one directory, listed once, for a program that looks up many names
/// in it: the search for names without extension, and lookups without regard to case
/// that read no directory again. Built in time linear in the number of entries; each
/// lookup takes constant time on average.
class DirectoryNames {
public:
    /// Lists directory, replacing what was held. Returns false, the reason in error(),
    /// when it cannot be listed in full; the table is then empty.
    [[nodiscard]] bool read(const std::filesystem::path& directory);

    /// The reason the last read failed.
    std::error_code error() const { return error_; }

    /// The names without "." (the DOS pattern "*.") of the entries that may be regular
    /// files, in the order the directory gave them, as views of the names held here
    /// (valid until the next read). Directories and other entries known not to be
    /// regular files are passed over; a link counts by what it points to, and an entry
    /// whose kind cannot be learned (its look fails) is kept, for its open to decide.
    [[nodiscard]] std::vector<std::string_view> names_without_extension() const;

    /// As find_existing_name answers for the directory as it was listed: an entry of
    /// exactly that name, else the first in byte order of the entries that match it
    /// without regard to case; nothing when none does or when name is not plain.
    [[nodiscard]] std::optional<std::string> find(std::string_view name) const;

private:
    struct Entry {
        std::uint32_t offset;  ///< of the name in names_
        std::uint32_t length;
        std::uint32_t next_same;  ///< the next entry of the same name ignoring case, or none
    };
    static constexpr std::uint32_t none = 0xFFFFFFFF;

    void clear();
    /// Takes one entry of the listing.
    void add(std::string_view name, bool without_extension);
    /// Builds the lookup over the entries taken.
    void index();
    std::string_view name_of(std::uint32_t entry) const;

    std::string names_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> without_extension_;
    /// Open addressing: the first entry of each name ignoring case, or none.
    std::vector<std::uint32_t> slots_;
    std::error_code error_;
};

/// The name to open for a file the programs name: the existing name found by
/// find_existing_name, else name as it is written (to create it under that name).
[[nodiscard]] std::string dos_file_name(const std::filesystem::path& directory,
                                        std::string_view name);

}  // namespace platform
