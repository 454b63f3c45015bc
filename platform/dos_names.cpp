// DOS file names, the same on every host: comparing names without regard to case,
// and the name to open for a file the programs name.
#include "platform/dos_names.h"

#include "platform/ascii.h"

namespace platform {

namespace {

/// FNV-1a over the name with a to z read as A to Z, so that names equal without
/// regard to case hash alike.
std::uint32_t hash_ignoring_case(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(ascii_upper(c));
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

void DirectoryNames::clear() {
    names_.clear();
    entries_.clear();
    without_extension_.clear();
    slots_.clear();
}

void DirectoryNames::add(std::string_view name, bool without_extension) {
    if (without_extension) without_extension_.push_back(static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back({static_cast<std::uint32_t>(names_.size()),
                        static_cast<std::uint32_t>(name.size()), none});
    names_.append(name);
}

std::string_view DirectoryNames::name_of(std::uint32_t entry) const {
    return std::string_view(names_).substr(entries_[entry].offset, entries_[entry].length);
}

void DirectoryNames::index() {
    std::size_t size = 16;
    while (size < 2 * entries_.size()) size *= 2;
    slots_.assign(size, none);
    const std::size_t mask = size - 1;
    for (std::uint32_t e = 0; e < entries_.size(); ++e) {
        const std::string_view name = name_of(e);
        for (std::size_t s = hash_ignoring_case(name) & mask;; s = (s + 1) & mask) {
            if (slots_[s] == none) {
                slots_[s] = e;
                break;
            }
            if (same_name_ignoring_case(name_of(slots_[s]), name)) {
                // Names that differ only in case share a slot, chained.
                entries_[e].next_same = entries_[slots_[s]].next_same;
                entries_[slots_[s]].next_same = e;
                break;
            }
        }
    }
}

std::vector<std::string_view> DirectoryNames::names_without_extension() const {
    std::vector<std::string_view> names;
    names.reserve(without_extension_.size());
    for (std::uint32_t e : without_extension_) names.push_back(name_of(e));
    return names;
}

std::optional<std::string> DirectoryNames::find(std::string_view name) const {
    if (!is_plain_name(name) || slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash_ignoring_case(name) & mask; slots_[s] != none; s = (s + 1) & mask) {
        if (!same_name_ignoring_case(name_of(slots_[s]), name)) continue;
        // Two names that differ only in case cannot both be the DOS file: the exact
        // one, else the first in byte order, so that the choice does not hang on the
        // order of the directory.
        std::optional<std::string_view> first;
        for (std::uint32_t e = slots_[s]; e != none; e = entries_[e].next_same) {
            const std::string_view candidate = name_of(e);
            if (candidate == name) return std::string(candidate);
            if (!first || candidate < *first) first = candidate;
        }
        return std::string(*first);
    }
    return std::nullopt;
}

std::string dos_file_name(const std::filesystem::path& directory, std::string_view name) {
    if (auto existing = find_existing_name(directory, name)) return *existing;
    return std::string(name);
}

}  // namespace platform
