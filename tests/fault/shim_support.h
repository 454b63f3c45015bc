// What the tests that run programs through fault_shim.c share: a directory in memory
// for each run, and the injector under a name that LD_PRELOAD can hold.
#pragma once

#include <filesystem>
#include <string>

namespace shim_support {

/// A fresh directory for one run, removed with its contents: in memory where the host
/// offers it, since mailconv syncs the file system of its directory on every run.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// The path of fault_shim.so for LD_PRELOAD. The dynamic loader splits that list at
/// blanks and colons, so an injector built in a directory whose path holds one is
/// named, once a run, by a link in a directory of its own whose path holds neither (a
/// link, not a copy: a file system mounted noexec could not map a copy).
std::string shim_path();

}  // namespace shim_support
