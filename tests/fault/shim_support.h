// What the tests that run programs through fault_shim.c share: the injector under a
// name that LD_PRELOAD can hold.
#pragma once

#include <filesystem>
#include <string>

namespace shim_support {

/// The path of fault_shim.so for LD_PRELOAD. The dynamic loader splits that list at
/// blanks and colons, so an injector built in a directory whose path holds one is
/// named, once a run, by a link in a directory of its own whose path holds neither (a
/// link, not a copy: a file system mounted noexec could not map a copy).
std::string shim_path();

}  // namespace shim_support
