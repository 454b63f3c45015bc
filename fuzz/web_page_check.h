// For the logstat fuzz target: the markup of logstat's web page is its template's own,
// whatever text the log brought in.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace fuzz {

/// The tags of a page, each with every run of digits and points in it written as "#",
/// or nothing when the page holds a "<" that opens no tag ending before the next "<",
/// a ">" outside a tag, or an "&" that starts none of the references the page writes.
inline std::optional<std::set<std::string>> page_tags(std::string_view page) {
    static constexpr std::string_view references[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
    std::set<std::string> tags;
    for (std::size_t i = 0; i < page.size();) {
        if (page[i] == '<') {
            const std::size_t end = page.find_first_of("<>", i + 1);
            if (end == std::string_view::npos || page[end] != '>') return std::nullopt;
            std::string tag;
            for (std::size_t j = i; j <= end; ++j) {
                const bool numeric = (page[j] >= '0' && page[j] <= '9') || page[j] == '.';
                if (!numeric) {
                    tag += page[j];
                } else if (tag.empty() || tag.back() != '#') {
                    tag += '#';
                }
            }
            tags.insert(std::move(tag));
            i = end + 1;
        } else if (page[i] == '&') {
            std::size_t length = 0;
            for (std::string_view reference : references) {
                if (page.substr(i, reference.size()) == reference) length = reference.size();
            }
            if (length == 0) return std::nullopt;
            i += length;
        } else if (page[i] == '>') {
            return std::nullopt;
        } else {
            ++i;
        }
    }
    return tags;
}

}  // namespace fuzz
