// Helpers shared by the tests: temporary directories, files of bytes, and running
// a built program the way a user would.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

/// A fresh directory, removed with its contents.
class TempDir {
public:
    /// Where the directory is made: under the system's temporary directory, or in
    /// memory where the host offers it (for runs that sync their file system).
    enum class Place { temporary, memory };
    explicit TempDir(Place place = Place::temporary);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    /// The path of name inside the directory.
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Writes bytes to a file, replacing it.
void write_file(const std::filesystem::path& file, const std::string& bytes);
/// Reads the whole file as bytes; throws when it cannot be read.
std::string read_file(const std::filesystem::path& file);

/// text as a program writes it to standard output on this host: each "\n" becomes
/// the host's line end (CR LF on Windows, where standard output is in text mode).
std::string host_text(std::string_view text);

struct RunResult {
    std::string output;  ///< everything written to standard output
    std::string errors;  ///< everything written to standard error
    int status = -1;     ///< exit status, or 128 + signal when killed
};

/// Runs program with args in directory cwd, stdin_bytes on its standard input, and
/// the given variables added to its environment.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdin_bytes, const std::filesystem::path& cwd,
                      const std::map<std::string, std::string>& env = {});

/// The path of a built program, from the directory the build put the programs in
/// (with ".exe" on Windows).
std::string program_path(const std::string& name);

}  // namespace test_support
