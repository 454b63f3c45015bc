// A log handed to logstat's reading in pieces of at most a given size, as a file or a
// pipe may give it, so that the ends of blocks fall anywhere in the lines.
#pragma once

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "logstat/logstat.h"

namespace short_reads {

/// Reads bytes into state at most piece bytes at a time, the listing going to out.
inline void read_log(logstat::LogState& state, std::string_view bytes, std::size_t piece, std::ostream& out) {
    logstat::LogReading reading(state, out);
    std::size_t at = 0;
    for (;;) {
        const std::span<char> room = reading.room();
        const std::size_t n = std::min({piece, room.size(), bytes.size() - at});
        std::memcpy(room.data(), bytes.data() + at, n);
        at += n;
        if (!reading.take(n)) break;
    }
    reading.finish();
}

/// Everything logstat prints for a log of these bytes named file_name, read in pieces.
inline std::string logstat_output(std::string_view bytes, const std::string& file_name, bool listing,
                                  std::size_t piece) {
    auto state = std::make_unique<logstat::LogState>();
    state->listing_mode = listing;
    std::ostringstream out;
    read_log(*state, bytes, piece, out);
    logstat::print_results(*state, file_name, out);
    return out.str();
}

}  // namespace short_reads
