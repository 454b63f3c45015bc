// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace platform {

/// The processors that this process may run on now (its affinity where the host
/// keeps one), at least 1.
std::size_t processors_available();

}  // namespace platform
