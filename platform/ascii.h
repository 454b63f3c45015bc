// Letters as DOS capitalises them: only a to z, every other byte as it is.
#pragma once

namespace platform {

/// c with the letters a to z made A to Z; every other byte unchanged.
[[nodiscard]] constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace platform
