// Byte files and host text for the tests, the same on every host.
#include "tests/support/test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

void write_file(const std::filesystem::path& file, const std::string& bytes) {
    // Binary mode and trunc write the bytes unchanged and replace any old content. A failed open
    // or write leaves out failed, which makes this throw.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream all;
    // Streaming the rdbuf copies every byte of the file into the string.
    all << in.rdbuf();
    return all.str();
}

std::string host_text(std::string_view text) {
#ifdef _WIN32
    std::string lines;
    // The reserve makes room for one CR per 16 characters. Text with more line ends still works,
    // because the string just grows.
    lines.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') lines.push_back('\r');
        lines.push_back(c);
    }
    return lines;
#else
    return std::string(text);
#endif
}

}  // namespace test_support
