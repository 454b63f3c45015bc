// The injector under a name LD_PRELOAD can hold.
#include "tests/fault/shim_support.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace shim_support {

namespace fs = std::filesystem;

namespace {

// Finds a name for FAULT_SHIM that LD_PRELOAD reads as a single entry, linking to it from a fresh
// directory if needed, and removes that directory on destruction.
class PreloadableShim {
public:
    PreloadableShim() {
        // The built path is used directly when it has no separator, so no directory is made and
        // dir_ stays empty.
        if (preloadable(FAULT_SHIM)) {
            path_ = FAULT_SHIM;
            return;
        }
        std::error_code ec;
        std::vector<fs::path> bases = {"/dev/shm", "/tmp", "/var/tmp"};
        // The system temp directory, when it can be found, is tried right after /dev/shm.
        if (const fs::path temp = fs::temp_directory_path(ec); !ec)
            bases.insert(bases.begin() + 1, temp);
        for (const fs::path& base : bases) {
            if (!preloadable(base.string()) || access(base.c_str(), W_OK) != 0) continue;
            std::string pattern = (base / "bbs-shim-XXXXXX").string();
            // mkdtemp fills in the XXXXXX of pattern in place; if it fails, the next base is
            // tried.
            if (mkdtemp(pattern.data()) == nullptr) continue;
            dir_ = pattern;
            path_ = dir_ / fs::path(FAULT_SHIM).filename();
            fs::create_symlink(FAULT_SHIM, path_);
            return;
        }
        throw std::runtime_error(
            "no directory without a blank or colon in its path to link "
            "the injector from, for LD_PRELOAD");
    }
    ~PreloadableShim() {
        std::error_code ignored;
        // Errors are ignored so that destruction never throws.
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    PreloadableShim(const PreloadableShim&) = delete;
    PreloadableShim& operator=(const PreloadableShim&) = delete;
    const fs::path& path() const { return path_; }

    /// Whether LD_PRELOAD takes path as one name.
    static bool preloadable(const std::string& path) {
        return path.find_first_of(" \t\n:") == std::string::npos;
    }

private:
    fs::path dir_;  ///< the link's own directory, when one was made
    fs::path path_;
};

}  // namespace

std::string shim_path() {
    // Built once on the first call and destroyed at program exit, so every run shares one link.
    static const PreloadableShim shim;
    return shim.path().string();
}

}  // namespace shim_support
