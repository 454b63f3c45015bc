// A plain logstat, one record at a time and written to be read rather than to be quick:
// the oracle that the program's output is compared with.
#pragma once

#include <string>

namespace reference {

/// Everything logstat prints for a log of these bytes named file_name, with the
/// listing when listing is set: the listing, the heading and the report.
std::string logstat_output(const std::string& log_bytes, const std::string& file_name, bool listing);

}  // namespace reference
