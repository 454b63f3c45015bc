// The message files of a check, read ahead of the plan by a thread of their own and by
// the plan itself.
#include "mailcheck/files_ahead.h"

#include <algorithm>
#include <limits>

#include "platform/processors.h"

namespace mailcheck {

namespace {

/// Fewer message files than this are read where the plan takes them: the thread would
/// cost about as much as it saves (measured: no gain at 1,000 files, a loss at 256).
constexpr std::size_t files_worth_a_thread = 1000;

/// The most message files read ahead: the counts stay far from the end of their range.
constexpr std::size_t most_files_ahead = std::numeric_limits<std::uint32_t>::max() / 2;

}  // namespace

bool reads_ahead(ReadingAhead ahead, std::size_t files) {
    if (files == 0 || files > most_files_ahead) return false;
    switch (ahead) {
        case ReadingAhead::always: return true;
        case ReadingAhead::never: return false;
        case ReadingAhead::where_it_pays:
            // On one processor the thread would only take turns with the plan.
            return files >= files_worth_a_thread && platform::processors_available() >= 2;
    }
    return false;
}

MessageFilesAhead::MessageFilesAhead(std::filesystem::path::string_type prefix,
                                     const std::vector<std::string>& names)
    : prefix_(std::move(prefix)),
      names_(names),
      runs_(static_cast<std::uint32_t>((names.size() + run_size - 1) / run_size)),
      thread_(&MessageFilesAhead::run_thread, this) {}

MessageFilesAhead::~MessageFilesAhead() {
    stop_.store(true);
    // A thread that waits for room wakes, sees stop_, and ends.
    { std::lock_guard lock(wait_mutex_); }
    room_made_.notify_one();
    thread_.join();
}

bool MessageFilesAhead::take_next_run(std::uint32_t taken) {
    std::uint32_t run = next_run_.load();
    while (run < runs_ && (run + 1) * run_size <= taken + ring_size) {
        if (next_run_.compare_exchange_weak(run, run + 1)) {
            read_run(run);
            return true;
        }
    }
    return false;
}

void MessageFilesAhead::read_run(std::uint32_t run) {
    const std::uint32_t first = run * run_size;
    const auto end =
        static_cast<std::uint32_t>(std::min<std::size_t>(first + run_size, names_.size()));
    for (std::uint32_t k = first; k < end; ++k) {
        File& file = ring_[k % ring_size];
        file.read = mailfix::read_message_file(mailfix::message_file_path(prefix_, names_[k]),
                                               mailfix::OpenFor::check, file.header);
    }
    std::atomic<std::uint32_t>& done = done_[run % ring_runs];
    done.store(run + 1, std::memory_order_release);
    { std::lock_guard lock(wait_mutex_); }
    run_done_.notify_one();
}

const MessageFilesAhead::File& MessageFilesAhead::take(std::size_t i) {
    const auto k = static_cast<std::uint32_t>(i);
    // Done with the file before: its place may be filled again. A thread that waits for
    // room is woken when half the ring is free, not at each file taken.
    taken_.store(k, std::memory_order_release);
    if (k % (ring_size / 2) == 0) {
        { std::lock_guard lock(wait_mutex_); }
        room_made_.notify_one();
    }
    const std::uint32_t run = k / run_size;
    std::atomic<std::uint32_t>& done = done_[run % ring_runs];
    for (;;) {
        const std::uint32_t last_done = done.load(std::memory_order_acquire);
        if (last_done == run + 1) break;
        // Not read yet: this run itself when nobody has taken it, else the next one,
        // while the thread reads this one; with none left to take, wait for it.
        if (!take_next_run(k)) {
            std::unique_lock lock(wait_mutex_);
            run_done_.wait(lock, [&] { return done.load(std::memory_order_acquire) != last_done; });
        }
    }
    return ring_[k % ring_size];
}

void MessageFilesAhead::run_thread() {
    while (!stop_.load(std::memory_order_relaxed)) {
        const std::uint32_t taken = taken_.load(std::memory_order_acquire);
        if (take_next_run(taken)) continue;
        if (next_run_.load() >= runs_) return;
        // No room: wait until the plan has taken more.
        std::unique_lock lock(wait_mutex_);
        room_made_.wait(lock, [&] {
            return stop_.load(std::memory_order_relaxed) || taken_.load(std::memory_order_acquire) != taken;
        });
    }
}

}  // namespace mailcheck
