// The log reader and main loop of logstat: the log's bytes taken block by block, each
// line cut into a record and handed to the accounting, the command line and the heading.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "logstat/accounting.h"
#include "logstat/figures.h"
#include "logstat/log_lines.h"
#include "logstat/logstat.h"
#include "logstat/print.h"
#include "platform/help_version.h"
#include "platform/processors.h"

namespace logstat {

namespace {

/// The most 64-byte steps looked at for one run of plain lines: a block's worth. After
/// an odd line the search starts at a few steps and doubles, so that a log of odd
/// lines is not searched far ahead of each.
constexpr std::size_t most_steps = LogReading::block_size / 64;
constexpr std::size_t fewest_steps = 4;
static_assert(LogReading::most_ends_ahead >= 2 * most_plain_line_ends(most_steps));
static_assert(LogReading::counted_cells == counted_cells);
// A run's counts and the places of its lines fit in 16 bits.
static_assert(most_plain_line_ends(most_steps) <= 0xffff);

/// The lines of a run counted by cell, the counts of all cells in one vector register:
/// each line adds the unit of its cell there. Counted in memory, a line's count waited
/// on the address of its cell, read from the line, and took a third of the pass.
class CellCounts {
public:
    void add(unsigned cell) { counts_ += units[cell]; }
    std::uint16_t operator[](std::size_t cell) const { return counts_[cell]; }

private:
    /// Eight 16-bit counts side by side, added as one (a vector type of GCC and Clang).
    using Lanes = std::uint16_t __attribute__((vector_size(2 * counted_cells)));
    static constexpr Lanes units[counted_cells] = {
        {1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0},
        {0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 1},
    };
    Lanes counts_{};
};
static_assert(counted_cells == 8, "the units above are of eight cells");

}  // namespace

Record split_line(char* line, std::size_t n, bool has_nul_or_cr, char* short_line) {
    if (const void* nul = has_nul_or_cr ? std::memchr(line, '\0', n) : nullptr) {
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
    }
    if (n < column_text) {
        std::memcpy(short_line, line, n);
        std::memset(short_line + n, ' ', column_text - n);
        line = short_line;
    }
    std::size_t text_length = n > column_text ? n - column_text : 0;
    // A lone CR that the DOS reader kept.
    if (const void* cr = has_nul_or_cr ? std::memchr(line + column_text, '\r', text_length) : nullptr) {
        text_length = static_cast<std::size_t>(static_cast<const char*>(cr) - (line + column_text));
    }
    return {line[column_type], line[column_subtype], line[column_qualifier], line + column_stamp,
            line + column_text, text_length};
}

namespace {
struct PlainLines;
}  // namespace

struct LogReading::Parts {
    Parts(LogState& s, std::ostream& out) : state(s), listing(out) {}

    LogState& state;
    ListingOut listing;
    /// Records counted by rule and qualifier "T" (counted_cell); added to the counts at the end.
    std::array<Count, counted_cells> tally{};

    /// Room for a line left over from the block before, then for the block.
    std::array<char, carry + block_size + room_after> bytes{};
    /// The bytes being taken: these, or a block read elsewhere (take_block).
    char* data = bytes.data();
    /// The next line starts at pos; the bytes end at end.
    std::size_t pos = 0;
    std::size_t end = 0;
    bool ended = false;
    bool first_line = true;
    std::size_t steps = fewest_steps;
    /// The plain lines of the block being taken found ahead, if any, and where the
    /// first of them starts among the bytes.
    const LinesAhead* ahead = nullptr;
    std::size_t ahead_shift = 0;
    std::size_t next_run = 0;

    /// A run of plain lines: where each ends, and which of them change the state.
    std::array<std::uint32_t, most_plain_line_ends(most_steps)> ends{};
    std::array<std::uint32_t, most_plain_line_ends(most_steps)> handled{};
    std::array<std::uint8_t, most_plain_line_ends(most_steps)> handled_events{};
    /// A line taken one at a time that is too short for its fields, filled out with blanks.
    std::array<char, short_line_size> short_line{};

    /// Counts a record, lists it in listing mode and hands it to its handler.
    template <bool listing_mode>
    void take_record(Run& run, const Record& r, const char* previous_stamp) {
        const Handling h = handling_of(r.type, r.subtype, r.qualifier);
        ++tally[cell_of(h)];
        if constexpr (listing_mode) start_listing_line(listing, run, r);
        const int m = handle_event(run, state, event_of(h), r, previous_stamp);
        if constexpr (listing_mode) finish_listing_line(listing, r, m);
    }

    /// The last record handled (its stamp as the handling left it) is the one before
    /// the next.
    void note_last(const Record& r) {
        copy_stamp(state.previous_stamp, r.stamp);
        stamp_as_handled(state.previous_stamp, r);
        state.record_type = r.type;
        state.record_subtype = r.subtype;
        state.record_qualifier = r.qualifier;
    }

    template <bool listing_mode>
    std::size_t take_plain_lines(Run& run, const std::uint32_t* found_ends = nullptr, std::size_t found = 0);
    template <bool listing_mode>
    std::size_t take_lines_found_ahead(Run& run);
    std::size_t take_counted_lines(Run& run, const PlainRun& found);
    template <typename Place>
    void handle_changing(Run& run, const PlainLines& plain, const Place* changing,
                         const std::uint8_t* events, std::size_t count);
    void end_run(const PlainLines& plain, std::size_t lines);
    template <bool listing_mode>
    void take_lines(Run& run, bool more);
    bool take_bytes(std::size_t n);
    void count_records();
};

namespace {

/// A run of plain lines as it lies in the bytes: the first starts at first, each ends
/// at its LF in ends.
struct PlainLines {
    char* data;
    std::size_t first;
    const std::uint32_t* ends;

    std::size_t start_of(std::size_t i) const { return i == 0 ? first : ends[i - 1] + std::size_t{1}; }
    /// The characters of line i without its CR LF.
    std::size_t length_of(std::size_t i) const { return ends[i] - 1 - start_of(i); }
    Record record(std::size_t i) const {
        char* line = data + start_of(i);
        return Record{line[column_type], line[column_subtype], line[column_qualifier], line + column_stamp,
                      line + column_text, length_of(i) - column_text};
    }
    /// The stamp of the line before line i; before the first, the one noted before the run.
    const char* stamp_before(std::size_t i, const Stamp& noted) const {
        return i == 0 ? noted.data() : data + start_of(i - 1) + column_stamp;
    }
};

}  // namespace

/// Takes the plain lines ahead of pos of 14 to 254 characters, the usual record.
/// In listing mode each in turn; for the report in two passes: the first counts them
/// and notes those that change the state, the second hands these to their handlers.
/// Returns how many were taken.
template <bool listing_mode>
std::size_t LogReading::Parts::take_plain_lines(Run& state_of_run, const std::uint32_t* found_ends,
                                                std::size_t found) {
    // The state in locals for the run of lines: no store into memory for each record.
    Run run = state_of_run;
    if (found_ends == nullptr) {
        found = find_plain_line_ends(data, pos, end - 65, steps, this->ends.data());
        found_ends = this->ends.data();
    }
    const PlainLines plain{data, pos, found_ends};
    std::size_t lines = 0;
    // A line of another length is never in a usual log.
    auto usual = [](std::size_t start, std::size_t lf) {
        return lf - start - (column_text + 1) < line_limit - column_text;
    };
    if constexpr (listing_mode) {
        for (std::size_t start = plain.first; lines < found && usual(start, plain.ends[lines]);
             start = plain.ends[lines++] + 1) {
            take_record<true>(run, plain.record(lines), plain.stamp_before(lines, state.previous_stamp));
        }
    } else {
        std::size_t changing = 0;
        CellCounts counts;
        for (std::size_t start = plain.first; lines < found; ++lines) {
            // Read once, before anything is noted: the compiler cannot tell that noting
            // leaves the ends as they are.
            const std::size_t lf = plain.ends[lines];
            if (!usual(start, lf)) break;
            const char* line = data + start;
            const Handling h = handling_of(line[column_type], line[column_subtype], line[column_qualifier]);
            counts.add(cell_of(h));
            // Noted whatever the record, kept only when it has an event.
            handled[changing] = static_cast<std::uint32_t>(lines);
            handled_events[changing] = static_cast<std::uint8_t>(h);
            changing += has_event(h);
            start = lf + 1;
        }
        for (std::size_t cell = 0; cell < counted_cells; ++cell) tally[cell] += counts[cell];
        handle_changing(run, plain, handled.data(), handled_events.data(), changing);
    }
    state_of_run = run;
    if (lines == 0) return 0;
    end_run(plain, lines);
    if (lines == found) steps = std::min(steps * 2, most_steps);
    return lines;
}

/// The second pass of the report over a run: hands the lines that change the state
/// (their places in the run, in order, and their events) to their handlers. The
/// handler is chosen by the event noted in the first pass, not by the line read again:
/// a wrong guess of the next handler is found out the sooner.
template <typename Place>
void LogReading::Parts::handle_changing(Run& run, const PlainLines& plain, const Place* changing,
                                        const std::uint8_t* events, std::size_t count) {
    for (std::size_t h = 0; h < count; ++h) {
        const std::size_t i = changing[h];
        handle_event(run, state, event_of(events[h]), plain.record(i), plain.stamp_before(i, state.previous_stamp));
    }
}

/// After a run of lines: they count as log items, the last is the one before the next,
/// and the next line starts after it.
void LogReading::Parts::end_run(const PlainLines& plain, std::size_t lines) {
    state.log_items += static_cast<Count>(lines);
    note_last(plain.record(lines - 1));
    pos = plain.ends[lines - 1] + std::size_t{1};
}

/// Takes a run of the report's plain lines found ahead whose records were counted
/// there too: adds their counts, and hands those that change the state to their
/// handlers. Returns how many lines it took.
std::size_t LogReading::Parts::take_counted_lines(Run& state_of_run, const PlainRun& found) {
    for (std::size_t cell = 0; cell < counted_cells; ++cell) tally[cell] += found.counts[cell];
    const PlainLines plain{data, pos, ahead->ends + found.first};
    Run run = state_of_run;
    handle_changing(run, plain, ahead->changing + found.changing_first,
                    ahead->events + found.changing_first, found.changing_count);
    state_of_run = run;
    end_run(plain, found.count);
    return found.count;
}

/// Takes the plain lines found ahead, which lie as in the block itself: the bytes are
/// looked at from where the block starts while they are taken.
template <bool listing_mode>
std::size_t LogReading::Parts::take_lines_found_ahead(Run& run) {
    const PlainRun& found = ahead->runs[next_run++];
    const std::size_t shift = ahead_shift;
    data += shift;
    pos -= shift;
    end -= shift;
    std::size_t lines;
    if constexpr (listing_mode) {
        lines = take_plain_lines<true>(run, ahead->ends + found.first, found.count);
    } else {
        lines = take_counted_lines(run, found);
    }
    data -= shift;
    pos += shift;
    end += shift;
    return lines;
}

/// Takes every line that the bytes so far complete: runs of plain lines the quick way,
/// every other line (the first, one that is short, long, holds a NUL, a lone CR or a
/// Ctrl-Z, or reaches the end of the bytes) one at a time.
template <bool listing_mode>
void LogReading::Parts::take_lines(Run& run, bool more) {
    for (;;) {
        if (!first_line && pos + 65 <= end) {
            std::size_t lines = 0;
            if (ahead != nullptr) {
                // Runs that the lines taken here went past are of no use.
                while (next_run < ahead->run_count && ahead->runs[next_run].from + ahead_shift < pos) ++next_run;
                if (next_run == ahead->run_count) ahead = nullptr;
            }
            if (ahead == nullptr) {
                lines = take_plain_lines<listing_mode>(run);
            } else if (ahead->runs[next_run].from + ahead_shift == pos) {
                lines = take_lines_found_ahead<listing_mode>(run);
            }
            // Else the lines before the next run (the one the block before left open,
            // an odd one) are taken one at a time.
            if (lines != 0) continue;
            steps = fewest_steps;  // an odd line ahead: look a short way past it first
        }
        Line line;
        const LineTaken taken = take_line(data, pos, end, more, line);
        if (taken == LineTaken::needs_more) return;
        if (taken == LineTaken::data_ended) {
            ended = true;
            return;
        }
        const Record r = split_line(data + line.start, line.length, line.kept_nul_or_cr, short_line.data());
        if (first_line) {
            // The first record seeds the stamps, and is then handled like every other.
            first_line = false;
            copy_stamp(state.first_stamp, r.stamp);
            copy_stamp(state.previous_stamp, r.stamp);
            run.connect_stamp = run.exit_stamp = run.forward_stamp = run.gateway_stamp = clock_of(r.stamp);
        }
        ++state.log_items;
        take_record<listing_mode>(run, r, state.previous_stamp.data());
        note_last(r);
        if (line.ctrl_z_met) {
            ended = true;
            return;
        }
    }
}

void LogReading::Parts::count_records() {
    add_counted(state, tally);
    tally = {};
}

LogReading::LogReading(LogState& state, std::ostream& out) : parts_(std::make_unique<Parts>(state, out)) {}

LogReading::~LogReading() = default;

std::span<char> LogReading::room() {
    Parts& p = *parts_;
    if (p.data != p.bytes.data()) {
        // After a block read elsewhere: the line it left open comes here.
        std::memmove(p.bytes.data(), p.data + p.pos, p.end - p.pos);
        p.data = p.bytes.data();
        p.end -= p.pos;
        p.pos = 0;
    }
    return {p.data + p.end, block_size};
}

/// Takes the lines that n more bytes at end complete. Returns false once the data has
/// ended.
bool LogReading::Parts::take_bytes(std::size_t n) {
    end += n;
    // The state in locals while the lines are taken.
    Run run = run_of(state);
    if (state.listing_mode) {
        take_lines<true>(run, n != 0);
    } else {
        take_lines<false>(run, n != 0);
    }
    give_back(run, state);
    if (n == 0) ended = true;
    return !ended;
}

bool LogReading::take(std::size_t n) {
    Parts& p = *parts_;
    if (p.ended || !p.take_bytes(n)) return false;
    // The line not yet whole goes to the front, ahead of the next block.
    std::memmove(p.data, p.data + p.pos, p.end - p.pos);
    p.end -= p.pos;
    p.pos = 0;
    return true;
}

bool LogReading::take_block(char* block, std::size_t n) {
    Parts& p = *parts_;
    if (p.ended) return false;
    // The line not yet whole goes just ahead of the block.
    const std::size_t open = p.end - p.pos;
    std::memmove(block - open, p.data + p.pos, open);
    p.data = block - open;
    p.pos = 0;
    p.end = open;
    return p.take_bytes(n);
}

bool LogReading::take_block(char* block, std::size_t n, const LinesAhead& ahead) {
    Parts& p = *parts_;
    if (ahead.run_count != 0) {
        p.ahead = &ahead;
        p.ahead_shift = p.end - p.pos;
        p.next_run = 0;
    }
    const bool more = take_block(block, n);
    p.ahead = nullptr;
    return more;
}

LogReading::LinesAhead LogReading::find_ahead(const char* block, std::size_t n, char byte_before,
                                              RoomAhead& room) {
    LinesAhead found;
    found.runs = room.runs.data();
    found.ends = room.ends.data();
    found.changing = room.changing.data();
    found.events = room.events.data();
    // The line that the block before left open ends at this block's first LF (a CR
    // just before it joins it); the reader checks that it does.
    std::size_t from = 0;
    if (byte_before != '\n') {
        const void* lf = std::memchr(block, '\n', std::min(n, line_limit));
        if (lf == nullptr) return found;
        from = static_cast<std::size_t>(static_cast<const char*>(lf) - block) + 1;
    }
    // The lines as the reader cuts them: runs of plain lines as long as their lengths
    // suit the quick way, any other line one at a time.
    std::size_t ends_used = 0;
    // The plain line ends found past a line too short for its fields, where the ends
    // stand: the next run takes them without looking at their bytes again.
    std::size_t found_past = 0;
    while (from + 65 <= n && found.run_count < most_runs_ahead &&
           ends_used + most_plain_line_ends(most_steps) <= most_ends_ahead) {
        std::uint32_t* ends = room.ends.data() + ends_used;
        const std::size_t plain = found_past != 0 ? found_past : find_plain_line_ends(block, from, n - 65, most_steps, ends);
        std::size_t lines = 0;
        for (std::size_t start = from; lines < plain; start = ends[lines++] + std::size_t{1}) {
            const std::size_t length = ends[lines] - 1 - start;
            if (length < column_text || length >= line_limit) break;
        }
        if (lines != 0) {
            // The first pass of the report, done here: the records counted, and the
            // lines that change the state noted.
            PlainRun& run = room.runs[found.run_count++];
            run = {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(ends_used),
                   static_cast<std::uint32_t>(lines), static_cast<std::uint32_t>(ends_used), 0, {}};
            std::uint16_t* changing = room.changing.data() + ends_used;
            std::uint8_t* events = room.events.data() + ends_used;
            std::size_t changed = 0;
            CellCounts counts;
            for (std::size_t i = 0, start = from; i < lines; start = ends[i++] + std::size_t{1}) {
                const char* line = block + start;
                const Handling h = handling_of(line[column_type], line[column_subtype], line[column_qualifier]);
                counts.add(cell_of(h));
                changing[changed] = static_cast<std::uint16_t>(i);
                events[changed] = static_cast<std::uint8_t>(h);
                changed += has_event(h);
            }
            run.changing_count = static_cast<std::uint32_t>(changed);
            for (std::size_t cell = 0; cell < counted_cells; ++cell) run.counts[cell] = counts[cell];
            ends_used += lines;
            from = ends[lines - 1] + std::size_t{1};
            // A plain line that ends a run is a short one: a long line's bytes hold a
            // whole step with no line end, where the search stops.
            found_past = plain - lines;
            continue;
        }
        if (plain != 0) {
            // A short line, which the reader takes on its own.
            ++ends_used;
            from = ends[0] + std::size_t{1};
            found_past = plain - 1;
            continue;
        }
        Line line;
        if (take_line(block, from, n, true, line) != LineTaken::line || line.ctrl_z_met) break;
    }
    return found;
}

void LogReading::finish() {
    Parts& p = *parts_;
    p.count_records();
    p.state.record_stamp = p.state.previous_stamp;
    p.listing.flush();
}

namespace {

/// The blocks of a log read ahead on a thread of its own into a ring, each handed to
/// the reader once read and back to the thread once the reader is done with it.
class BlocksAhead {
public:
    struct Block {
        /// Room for the line left open by the block before, then the block.
        std::array<char, LogReading::carry + LogReading::block_size + LogReading::room_after> bytes{};
        std::ptrdiff_t got = 0;
        std::error_code error;
        /// Its plain lines, found on the thread.
        LogReading::LinesAhead lines;
        LogReading::RoomAhead room;
        char* data() { return bytes.data() + LogReading::carry; }
    };

    /// Starts reading file from where it stands; byte_before is the last byte before.
    /// Throws when no thread can be had.
    BlocksAhead(platform::DosFile& file, char byte_before)
        : thread_(&BlocksAhead::run, this, std::ref(file), byte_before) {}

    ~BlocksAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_one();
        thread_.join();
    }

    BlocksAhead(const BlocksAhead&) = delete;
    BlocksAhead& operator=(const BlocksAhead&) = delete;

    /// Waits for the next block. The one taken before it stays the reader's (the line
    /// it left open is still to be copied); those before that go back to the thread.
    Block& next() {
        std::unique_lock lock(mutex_);
        if (taken_ > 0 && freed_ != taken_ - 1) {
            freed_ = taken_ - 1;
            if (waiting_for_room_ && filled_ - freed_ <= blocks / 2) room_.notify_one();
        }
        ready_.wait(lock, [&] { return filled_ != taken_; });
        return ring_[taken_++ % blocks];
    }

private:
    static constexpr std::uint32_t blocks = 8;

    void run(platform::DosFile& file, char byte_before) {
        for (std::uint32_t n = 0;; ++n) {
            {
                std::unique_lock lock(mutex_);
                if (n - freed_ == blocks) {
                    // With the ring full, wait until half of it is free again: the
                    // reader then wakes this thread once for several blocks.
                    waiting_for_room_ = true;
                    room_.wait(lock, [&] { return stop_ || n - freed_ <= blocks / 2; });
                    waiting_for_room_ = false;
                }
                if (stop_) return;
            }
            Block& block = ring_[n % blocks];
            block.got = file.read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(block.data()),
                                                          LogReading::block_size));
            block.error = block.got < 0 ? file.error() : std::error_code();
            block.lines = {};
            if (block.got > 0) {
                const auto got = static_cast<std::size_t>(block.got);
                // The plain lines are found here only while the reader has a block
                // to take: a reader that waits for this one finds them itself.
                bool reader_waits;
                {
                    std::lock_guard lock(mutex_);
                    reader_waits = taken_ == n;
                }
                if (!reader_waits) block.lines = LogReading::find_ahead(block.data(), got, byte_before, block.room);
                byte_before = block.data()[got - 1];
            }
            {
                std::lock_guard lock(mutex_);
                filled_ = n + 1;
            }
            ready_.notify_one();
            if (block.got <= 0) return;
        }
    }

    std::array<Block, blocks> ring_;
    /// Under mutex_: the blocks read so far and the blocks the reader is done with
    /// (each counts on; a block's place in the ring is its number modulo its size),
    /// whether the thread waits for room, and whether it is to stop.
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable ready_;
    std::uint32_t filled_ = 0;
    std::uint32_t freed_ = 0;
    bool waiting_for_room_ = false;
    bool stop_ = false;
    /// How many blocks the reader has taken.
    std::uint32_t taken_ = 0;
    /// Last, so that it starts once the rest is set up.
    std::thread thread_;
};

/// Whether to read the rest of a log ahead, after a whole first block.
bool reads_ahead(ReadingAhead ahead, const platform::DosFile& file) {
    switch (ahead) {
        case ReadingAhead::always: return true;
        case ReadingAhead::never: return false;
        case ReadingAhead::where_it_pays:
            // Only a file on disk: a pipe or a device may hold back its next bytes for
            // long after the reader has stopped. On one processor the thread would only
            // take turns with the reader. The listing too: the reader then spends its
            // time putting lines together and writing them.
            return file.is_regular_file() && platform::processors_available() >= 2;
    }
    return false;
}

/// The rest of the log through reading, read ahead. Returns the reason a read failed.
std::error_code read_ahead(LogReading& reading, BlocksAhead& ahead) {
    for (;;) {
        BlocksAhead::Block& block = ahead.next();
        // A read that fails ends the data, and is told when the reader reaches it.
        const std::size_t got = block.got > 0 ? static_cast<std::size_t>(block.got) : 0;
        if (!reading.take_block(block.data(), got, block.lines)) return block.got < 0 ? block.error : std::error_code();
    }
}

}  // namespace

std::error_code read_log(LogState& state, platform::DosFile& file, std::ostream& out, ReadingAhead ahead) {
    auto reading = std::make_unique<LogReading>(state, out);
    std::error_code error;
    for (bool first = true;; first = false) {
        const std::span<char> room = reading->room();
        std::ptrdiff_t got = file.read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(room.data()), room.size()));
        // A read that fails ends the data, and is told.
        if (got < 0) {
            error = file.error();
            got = 0;
        }
        const char last = got > 0 ? room[static_cast<std::size_t>(got) - 1] : '\0';
        if (!reading->take(static_cast<std::size_t>(got))) break;
        if (first && got == static_cast<std::ptrdiff_t>(room.size()) && reads_ahead(ahead, file)) {
            std::unique_ptr<BlocksAhead> blocks;
            try {
                blocks = std::make_unique<BlocksAhead>(file, last);
            } catch (const std::exception&) {
                continue;  // no thread or no room for one: read here
            }
            error = read_ahead(*reading, *blocks);
            break;
        }
    }
    reading->finish();
    return error;
}

namespace {

constexpr std::string_view usage_text =
    "Usage: logstat [-l] logfile\n"
    "       logstat --json logfile\n"
    "       logstat --html logfile\n"
    "Prints usage statistics from a BBS log: minutes down, offline, online, by\n"
    "sysop, by users, forwarding, idle and in the gateway; connects, links,\n"
    "uploads, downloads and probable crashes; connects and forwards by day and\n"
    "hour; forwards per destination. A first argument beginning with \"-\" lists\n"
    "every log record in words before the report. --json writes the report as one\n"
    "JSON document, --html as one web page (no script, nothing fetched).\n";

/// How the report is written.
enum class ReportForm { text, json, html };

}  // namespace

void print_results(LogState& state, const std::string& file_name, std::ostream& out) {
    const ReportFigures figures = report_figures(state, file_name);
    if (state.listing_mode) out.put('\f');
    print_heading(figures, out);
    print_report(figures, out);
}

int run_logstat(const std::vector<std::string>& args, std::ostream& out) {
    if (platform::answer_help_or_version(args.size(), args.empty() ? "" : args[0], "logstat", usage_text, out))
        return exit_ok;
    auto state = std::make_unique<LogState>();
    std::size_t name_at = 0;
    ReportForm form = ReportForm::text;
    if (!args.empty() && (args[0] == "--json" || args[0] == "--html")) {
        form = args[0] == "--json" ? ReportForm::json : ReportForm::html;
        name_at = 1;
    } else if (!args.empty() && !args[0].empty() && args[0][0] == '-') {
        state->listing_mode = true;
        name_at = 1;
    }
    // A directory is never opened as a file, as on DOS.
    platform::DosFile file;
    if (name_at >= args.size() || !file.open(args[name_at], platform::FileMode::read_only)) {
        out << "File not found.\n";
        return exit_ok;
    }
    const std::string& file_name = args[name_at];

    if (std::error_code error = read_log(*state, file, out)) {
        // Part of a log is no report of it: the reason instead, and no report.
        print(out, "logstat: %s: %s\n", file_name.c_str(), error.message().c_str());
        return exit_failure;
    }

    switch (form) {
        case ReportForm::json: write_json(report_figures(*state, file_name), out); break;
        case ReportForm::html: write_html(report_figures(*state, file_name), out); break;
        case ReportForm::text: print_results(*state, file_name, out); break;
    }
    return exit_ok;
}

}  // namespace logstat
