// The message files of a check, read ahead of the plan by a thread of their own and by
// the plan itself, a run of files at a time, each file once.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/mail_index.h"
#include "mailfix/mailfix.h"

namespace mailcheck {

/// Whether a check reads its message files ahead, on a thread of their own.
enum class ReadingAhead {
    /// For more than a few message files, where the process may run on two processors
    /// or more.
    where_it_pays,
    /// For any number of message files (for tests).
    always,
    never,
};

/// Whether a check of files message files reads them ahead.
bool reads_ahead(ReadingAhead ahead, std::size_t files);

/// What the check's plan needs of each message file of a name table
/// (mailfix::read_message_file with OpenFor::check: the open for reading, the test of
/// access, the header), read in runs of a few files. A thread of its own takes the next
/// run that nobody has taken, as long as the ring that holds what was read has room;
/// the plan, when it comes to a run nobody has taken, takes it itself, and while it
/// waits for a run the thread is reading it reads the next one. Each file is read once,
/// by one of the two.
class MessageFilesAhead {
public:
    /// What was read of one message file.
    struct File {
        mailfix::MessageFileRead read;
        mail::Record header{};
    };

    /// Starts reading the files prefix + names[0], prefix + names[1] and so on. names
    /// must stay as they are while this lives. Throws when no thread can be had.
    MessageFilesAhead(std::filesystem::path::string_type prefix,
                      const std::vector<std::string>& names);
    /// Stops the thread and waits for it.
    ~MessageFilesAhead();

    MessageFilesAhead(const MessageFilesAhead&) = delete;
    MessageFilesAhead& operator=(const MessageFilesAhead&) = delete;

    /// What was read of names[i], once it is in; it stays until the next call. i is one
    /// more than the i of the call before (0 at the first).
    const File& take(std::size_t i);

private:
    static constexpr std::uint32_t run_size = 16;
    static constexpr std::uint32_t ring_runs = 32;
    static constexpr std::uint32_t ring_size = run_size * ring_runs;

    /// Takes the next run that nobody has taken and reads it, if all of it fits in the
    /// ring before the place of file taken, the one the plan is at (or was, when taken
    /// was looked at). Returns false when there is none, or no room.
    bool take_next_run(std::uint32_t taken);
    /// Reads the files of run into the ring, and marks the run done.
    void read_run(std::uint32_t run);
    /// The thread: takes runs while there is room, waits for room, ends after the last.
    void run_thread();

    const std::filesystem::path::string_type prefix_;
    const std::vector<std::string>& names_;
    const std::uint32_t runs_;
    /// What was read of names[k] stands at k % ring_size, from when its run is done
    /// until the plan has taken it: a run is taken only while all of it fits before
    /// the place of the file the plan is at.
    std::array<File, ring_size> ring_;
    /// For each place of a run in the ring, the number of the last run done there, plus
    /// one (0: none yet).
    std::array<std::atomic<std::uint32_t>, ring_runs> done_{};
    /// The first run that nobody has taken yet. (The counts each on a line of their
    /// own: they change often, and from both sides.)
    alignas(64) std::atomic<std::uint32_t> next_run_{0};
    /// Set by the plan: the files before it are done with.
    alignas(64) std::atomic<std::uint32_t> taken_{0};
    std::atomic<bool> stop_{false};
    /// Waiting, of the plan for a run done and of the thread for room. Not the wait of
    /// the atomics themselves: where the system has no futex (Windows), the library's
    /// (GCC 12) can miss a wake-up, and a check hung so under wine. A side changes its
    /// count, then takes and leaves wait_mutex_ before it wakes the other, so that the
    /// other, which looks at the count holding the mutex, cannot miss the change.
    std::mutex wait_mutex_;
    std::condition_variable run_done_;
    std::condition_variable room_made_;
    /// Last, so that it starts once the rest is set up.
    std::thread thread_;
};

}  // namespace mailcheck
