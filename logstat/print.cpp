// printf-style output to a stream through a local buffer.
#include "logstat/print.h"

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <vector>

namespace logstat {

void print(std::ostream& out, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        out.write(buffer, n);
    } else if (n >= 0) {
        // A long file name in the heading: format it again into a buffer that fits.
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        out.write(big.data(), n);
    }
    va_end(again);
}

}  // namespace logstat
