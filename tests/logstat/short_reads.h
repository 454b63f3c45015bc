// A log handed to logstat's reading in pieces of at most a given size, as a file or a
// pipe may give it, so that the ends of blocks fall anywhere in the lines.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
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

/// How the pieces are handed over.
enum class Way {
    /// Into the reading's own room.
    room,
    /// Each in a block of its own, the one before freed once the next is taken, as the
    /// blocks read ahead are.
    blocks,
    /// The same, with the plain lines of each found ahead.
    blocks_with_lines_ahead,
};

/// Reads bytes into state in blocks of at most piece bytes (at most a block) laid out
/// as the blocks read ahead are, with their plain lines found ahead or not.
inline void read_log_in_blocks(logstat::LogState& state, std::string_view bytes, std::size_t piece,
                               bool lines_ahead, std::ostream& out) {
    using logstat::LogReading;
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::unique_ptr<LogReading::RoomAhead> room;
    };
    LogReading reading(state, out);
    Block before;
    char byte_before = '\0';
    for (std::size_t at = 0;;) {
        const std::size_t n = std::min({piece, LogReading::block_size, bytes.size() - at});
        // Exactly as large as it must be, so that a sanitizer sees any byte read past it.
        Block block{std::make_unique<char[]>(LogReading::carry + n + LogReading::room_after),
                    std::make_unique<LogReading::RoomAhead>()};
        char* data = block.bytes.get() + LogReading::carry;
        std::memcpy(data, bytes.data() + at, n);
        at += n;
        const bool more = lines_ahead ? reading.take_block(data, n, LogReading::find_ahead(data, n, byte_before, *block.room))
                                      : reading.take_block(data, n);
        if (n != 0) byte_before = data[n - 1];
        before = std::move(block);
        if (!more) break;
    }
    reading.finish();
}

/// Everything logstat prints for a log of these bytes named file_name, read in pieces.
inline std::string logstat_output(std::string_view bytes, const std::string& file_name, bool listing,
                                  std::size_t piece, Way way = Way::room) {
    auto state = std::make_unique<logstat::LogState>();
    state->listing_mode = listing;
    std::ostringstream out;
    if (way == Way::room) {
        read_log(*state, bytes, piece, out);
    } else {
        read_log_in_blocks(*state, bytes, piece, way == Way::blocks_with_lines_ahead, out);
    }
    logstat::print_results(*state, file_name, out);
    return out.str();
}

}  // namespace short_reads
