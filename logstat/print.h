// printf-style output to a stream, for the report's and the listing's formats.
#pragma once

#include <iosfwd>

namespace logstat {

/// Formats as printf does and writes the result to out, whatever its length.
void print(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace logstat
