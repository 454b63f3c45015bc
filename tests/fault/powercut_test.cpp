// The power-cut simulation. mailconv and mailfix run once each through fault_shim.c,
// which journals every file operation; the journal is played back on a model of the
// directory (journal.h), and for a power cut after each operation in turn, every state
// that the model allows among those built below is recovered as the sysop is told to
// (mailconv again while the version-8 index is there, then mailfix) and compared with a
// run that no cut interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fault/journal.h"
#include "tests/fault/shim_support.h"
#include "tests/mailconv/v8_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using powercut::Bytes;
using powercut::Files;
using powercut::Model;
using powercut::Operation;
using test_support::TempDir;
// Each run in memory where the host offers it: mailconv syncs the file system of its
// directory on every run.
constexpr auto in_memory = TempDir::Place::memory;
using test_support::RunResult;

std::string program(const char* name) { return test_support::program_path(name); }

const std::map<std::string, std::string> c_locale = {{"LC_ALL", "C"}};

bool all_digits(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

/// A run through the injector that journals it, in a directory holding fixture.
struct Journaled {
    RunResult result;
    std::vector<Operation> ops;
    fs::path dir;  ///< where it ran (gone now; the journal's names lead there)
    Files after;   ///< the directory as the run left it
};

Journaled run_journaled(const char* name, const std::vector<std::string>& args,
                        const std::string& input, const Files& fixture) {
    TempDir dir{in_memory}, scratch{in_memory};
    powercut::lay_out(dir.path(), fixture);
    auto env = c_locale;
    env["LD_PRELOAD"] = shim_support::shim_path();
    env["FAULT_REPORT"] = (scratch / "report").string();
    env["FAULT_AT"] = "0";
    env["FAULT_JOURNAL"] = (scratch / "journal").string();
    Journaled run;
    run.result = test_support::run_program(program(name), args, input, dir.path(), env);
    run.ops = powercut::read_journal(scratch / "journal");
    run.dir = dir.path();
    run.after = powercut::files_in(dir.path());
    return run;
}

/// One state that a power cut may leave.
struct CutState {
    std::string what;  ///< where the cut fell and what it lost
    Files files;
};

std::string describe(const Operation& op) {
    return "after operation " + std::to_string(op.seq) + " (" + op.call + " " + op.path +
           (op.second.empty() ? "" : " -> " + op.second) + ")";
}

/// Plays the journal of run back from fixture and calls visit with each state that a
/// cut after each operation in turn (and before the first) may leave, each distinct
/// state once: the bytes written since the last sync lost, with each number of the
/// directory changes since its last sync kept (none, the first, the first two, ...,
/// all); and those bytes kept, with none or all of the changes. Checks that the model
/// followed the run: played to the end with nothing lost, it is the directory the run
/// left. Returns the model played to the end.
Model for_each_cut_state(const Files& fixture, const Journaled& run,
                         const std::function<void(const CutState&)>& visit) {
    Model model(run.dir, fixture);
    std::set<std::size_t> seen;  // hashes of the states visited
    auto offer = [&](const std::string& where) {
        const std::size_t n = model.unsynced_changes();
        auto one = [&](Bytes bytes, std::size_t kept) {
            Files files = model.state(bytes, kept);
            std::string all;
            for (const auto& [name, bytes] : files)
                all += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
            if (!seen.insert(std::hash<std::string>{}(all)).second) return;
            visit({where + (bytes == Bytes::lost ? ", unsynced bytes lost, " : ", bytes kept, ") +
                       std::to_string(kept) + " of " + std::to_string(n) +
                       " unsynced directory changes kept",
                   std::move(files)});
        };
        for (std::size_t kept = 0; kept <= n; ++kept) one(Bytes::lost, kept);
        one(Bytes::kept, 0);
        one(Bytes::kept, n);
    };
    offer("before the first operation");
    for (const Operation& op : run.ops) {
        model.apply(op);
        offer(describe(op));
    }
    EXPECT_EQ(model.state(Bytes::kept, model.unsynced_changes()), run.after)
        << "the model did not follow the run";
    return model;
}

/// How file differs between what a recovery left and the cut-free run, or "".
std::string difference(const std::string& name, const Files& got, const Files& want) {
    const auto g = got.find(name);
    const auto w = want.find(name);
    if (g == got.end() && w == want.end()) return "";
    if (g == got.end()) return name + " is missing";
    if (w == want.end()) return name + " is there, the cut-free run has none";
    if (g->second == w->second) return "";
    if (g->second.size() != w->second.size())
        return name + " holds " + std::to_string(g->second.size()) + " bytes, the cut-free run " +
               std::to_string(w->second.size());
    const auto at = std::mismatch(g->second.begin(), g->second.end(), w->second.begin()).first;
    return name + " differs from byte " + std::to_string(at - g->second.begin());
}

/// The differences in the files that pass keep, one line each.
std::string differences(const Files& got, const Files& want,
                        const std::function<bool(const std::string&)>& keep) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : got) names.insert(name);
    for (const auto& [name, bytes] : want) names.insert(name);
    std::string lines;
    for (const std::string& name : names) {
        if (!keep(name)) continue;
        if (const std::string d = difference(name, got, want); !d.empty()) lines += "    " + d + "\n";
    }
    return lines;
}

/// Collects what went wrong, and shows the first few.
struct Findings {
    std::vector<std::string> items;
    void add(const CutState& state, const std::string& what) {
        items.push_back(state.what + ":\n" + what);
    }
    std::string shown() const {
        std::string text = std::to_string(items.size()) + " states went wrong";
        for (std::size_t i = 0; i < items.size() && i < 12; ++i) text += "\n" + items[i];
        if (items.size() > 12) text += "\n...";
        return text;
    }
};

// ---- mailconv ----

/// A dozen version-8 messages: small, empty, several copy blocks long (more than
/// 64 KiB), one with destinations and its list file, one missing, one converted before,
/// and some more of the sizes around a block and a header.
struct V8Dozen {
    std::string index;
    Files files;
};

const V8Dozen& v8_dozen() {
    static const V8Dozen box = [] {
        using namespace v8_fixture;
        V8Dozen b;
        const unsigned count = 12;
        const unsigned dest_record = count + 1;
        b.index = v8_header(1, 113, 113, count, "HDR6", "WXYZ");
        const std::map<unsigned, std::size_t> sizes = {{1, 300},   {5, 0},     {6, 150000},
                                                       {7, 1},     {8, 255},   {9, 256},
                                                       {10, 257},  {11, 4096}, {12, 20000}};
        for (unsigned m = 1; m <= count; ++m) {
            V8Message message{.next = m < count ? m + 1 : 0,
                              .msg_number = 100 + m,
                              .field_a = "DB0AA",
                              .title = "Message " + std::to_string(m)};
            if (m == 2) {
                message.dest_record = dest_record;
                message.msg_type = 'B';
                message.field_c = "ALLUS";
            }
            b.index += v8_message(message);
            const std::string name = std::to_string(100 + m);
            if (m == 2) b.files[name] = body_bytes(5000, m);
            if (sizes.count(m)) b.files[name] = body_bytes(sizes.at(m), m);
            // 103's file is missing.
            if (m == 4)
                b.files[name] = message_header(" 104 PN", "0", "Converted before") +
                                "Text of a message converted before";
        }
        b.index += v8_destination({"N0ABC", "W1XYZ", "K2DEF"}, {1, 2, 3}, 3);
        b.files["MAIL.DAT"] = b.index;
        b.files["ALLUS.DIS"] = test_support::read_file(EXAMPLES_DIR "/mailbox/ALLUS.DIS");
        return b;
    }();
    return box;
}

/// What the README tells the sysop after a run that stopped: mailconv again while the
/// version-8 index is there, then mailfix, with the same answers. Returns what went
/// wrong, or "".
std::string recover_conversion(const fs::path& dir, const std::string& v8_index) {
    std::string wrong;
    const fs::path index = dir / "MAIL.DAT";
    if (fs::exists(index) && test_support::read_file(index) == v8_index) {
        const RunResult again = test_support::run_program(program("mailconv"), {"."}, "", dir, c_locale);
        if (again.status != 0)
            wrong += "    mailconv again: status " + std::to_string(again.status) + "\n" + again.output;
    }
    const RunResult fix = test_support::run_program(program("mailfix"), {}, "\n", dir, c_locale);
    if (fix.status != 0) wrong += "    mailfix: status " + std::to_string(fix.status) + "\n" + fix.output;
    return wrong;
}

/// The files the comparison is about: every message file, and the index.
bool message_or_index(const std::string& name) { return all_digits(name) || name == "MAIL.DAT"; }

TEST(PowerCut, MailconvLosesNothingWhereverThePowerFails) {
    const V8Dozen& box = v8_dozen();

    TempDir clean{in_memory};
    powercut::lay_out(clean.path(), box.files);
    ASSERT_EQ(test_support::run_program(program("mailconv"), {"."}, "", clean.path(), c_locale).status, 0);
    ASSERT_EQ(recover_conversion(clean.path(), box.index), "");
    const Files cut_free = powercut::files_in(clean.path());
    ASSERT_EQ(cut_free.count("103"), 0u);
    ASSERT_EQ(cut_free.at("106").size(), 256u + 150000u);

    const Journaled run = run_journaled("mailconv", {"."}, "", box.files);
    ASSERT_EQ(run.result.status, 0) << run.result.output;

    Findings findings;
    std::size_t states = 0;
    const Model end = for_each_cut_state(box.files, run, [&](const CutState& state) {
        ++states;
        TempDir dir{in_memory};
        powercut::lay_out(dir.path(), state.files);
        std::string wrong = recover_conversion(dir.path(), box.index);
        wrong += differences(powercut::files_in(dir.path()), cut_free, message_or_index);
        if (!wrong.empty()) findings.add(state, wrong);
    });
    std::cout << "mailconv: " << run.ops.size() << " operations, " << run.ops.size() + 1
              << " cuts, " << states << " distinct states recovered\n";
    EXPECT_TRUE(findings.items.empty()) << findings.shown();

    // A write-back error is told by a sync through a handle opened before it: every
    // handle the run syncs through was opened before the run changed anything.
    long first_change = 0;
    std::map<int, long> opened;  // descriptor -> the operation that opened it
    for (const Operation& op : run.ops) {
        if (op.result < 0) continue;
        const bool changes = op.call.starts_with("pwrite") || op.call.starts_with("write") ||
                             op.call.starts_with("rename") || op.call == "unlink" ||
                             (op.call.starts_with("open") && (op.arg & O_CREAT));
        if (changes && first_change == 0) first_change = op.seq;
        if (op.call.starts_with("open")) opened[static_cast<int>(op.result)] = op.seq;
        if (op.call == "syncfs" || op.call == "fsync" || op.call == "fdatasync") {
            EXPECT_LT(opened[op.fd], first_change) << describe(op);
        }
    }
    EXPECT_GT(first_change, 0);

    // Once the run has ended with status 0 it is done: a cut then loses nothing of it,
    // and the sysop has nothing to recover.
    EXPECT_EQ(end.unsynced_changes(), 0u) << "directory changes not on the disk at the end";
    EXPECT_EQ(differences(end.state(Bytes::lost, 0), run.after, message_or_index), "")
        << "bytes not on the disk at the end";
}

/// The batches of a run from its journal: how many copies each sync put on the disk
/// before they were renamed. Checks that every copy renamed over a message file was
/// synced after its last write.
std::vector<std::size_t> batches(const std::vector<Operation>& ops) {
    std::vector<std::size_t> sizes;
    std::map<int, std::string> open_copies;  // descriptor -> name
    std::set<std::string> unsynced, synced;
    for (const Operation& op : ops) {
        if (op.result < 0) continue;
        const std::string name = fs::path(op.path).filename().string();
        if (op.call.starts_with("open") && name.ends_with(".tmp")) {
            open_copies[static_cast<int>(op.result)] = name;
            unsynced.insert(name);
        } else if (op.call.starts_with("pwrite") && open_copies.count(op.fd)) {
            unsynced.insert(open_copies[op.fd]);
            synced.erase(open_copies[op.fd]);
        } else if (op.call == "close") {
            open_copies.erase(op.fd);
        } else if (op.call == "syncfs") {
            if (!unsynced.empty()) sizes.push_back(unsynced.size());
            synced.insert(unsynced.begin(), unsynced.end());
            unsynced.clear();
        } else if (op.call == "rename") {
            EXPECT_EQ(synced.count(name), 1u) << describe(op) << ": a copy renamed unsynced";
            synced.erase(name);
        }
    }
    return sizes;
}

// A batch holds 256 copies, or fewer once they reach 4 MB.
TEST(PowerCut, BatchesCloseAt256MessagesOrFourMegabytes) {
    using namespace v8_fixture;
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;     ///< of the message files
        std::vector<std::size_t> expected;  ///< the copies of each batch
    };
    const Case cases[] = {
        {"300 small", std::vector<std::size_t>(300, 100), {256, 44}},
        {"2.5 MB each", {2500000, 2500000, 2500000, 10}, {2, 2}},
        {"one of 5 MB among small ones", {100, 5000000, 100, 100}, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files fixture;
        const unsigned count = static_cast<unsigned>(c.sizes.size());
        std::string index = v8_header(1, count + 1, count + 1, count);
        for (unsigned m = 1; m <= count; ++m) {
            index += v8_message({.next = m < count ? m + 1 : 0, .msg_number = m, .title = "T"});
            fixture[std::to_string(m)] = std::string(c.sizes[m - 1], 'x');
        }
        fixture["MAIL.DAT"] = index;
        const Journaled run = run_journaled("mailconv", {"."}, "", fixture);
        ASSERT_EQ(run.result.status, 0) << run.result.output;
        EXPECT_EQ(batches(run.ops), c.expected);
    }
}

// ---- mailfix ----

/// The sample mailbox (four message files with headers, one without, a list file) and
/// an older index of more records than the new one will have, which mailfix writes over
/// in place.
Files mailbox_with_old_index() {
    using namespace v8_fixture;
    Files files;
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR "/mailbox"))
        files[entry.path().filename().string()] = test_support::read_file(entry.path());
    std::string index = v9_header(7, 1100, 1100, "OLD", "IDX");
    for (unsigned r = 1; r <= 7; ++r)
        index += v9_message({.record_number = r, .msg_number = 1000 + r, .title = "Old record"});
    files["MAIL.DAT"] = index;
    return files;
}

/// A message file's original bytes, by name, under NAME or NAME.BAD.
bool keeps_message_files(const Files& files, const Files& original, std::string& wrong) {
    for (const auto& [name, bytes] : files) {
        const std::string base = name.ends_with(".BAD") ? name.substr(0, name.size() - 4) : name;
        if (!all_digits(base)) continue;
        if (original.count(base) == 0 || original.at(base) != bytes)
            wrong += "    " + name + " is not the message file as it was\n";
    }
    for (const auto& [name, bytes] : original)
        if (all_digits(name) && files.count(name) == 0 && files.count(name + ".BAD") == 0)
            wrong += "    " + name + " is gone\n";
    return wrong.empty();
}

TEST(PowerCut, MailfixRunAgainBuildsTheSameIndexWhereverThePowerFails) {
    const Files fixture = mailbox_with_old_index();

    TempDir clean{in_memory};
    powercut::lay_out(clean.path(), fixture);
    ASSERT_EQ(test_support::run_program(program("mailfix"), {}, "\n", clean.path(), c_locale).status, 0);
    const Files cut_free = powercut::files_in(clean.path());
    ASSERT_EQ(cut_free.count("1049.BAD"), 1u);

    const Journaled run = run_journaled("mailfix", {}, "\n", fixture);
    ASSERT_EQ(run.result.status, 0) << run.result.output;

    Findings findings;
    std::size_t states = 0;
    for_each_cut_state(fixture, run, [&](const CutState& state) {
        ++states;
        std::string wrong;
        keeps_message_files(state.files, fixture, wrong);
        TempDir dir{in_memory};
        powercut::lay_out(dir.path(), state.files);
        const RunResult again =
            test_support::run_program(program("mailfix"), {}, "\n", dir.path(), c_locale);
        if (again.status != 0)
            wrong += "    mailfix again: status " + std::to_string(again.status) + "\n" + again.output;
        const Files recovered = powercut::files_in(dir.path());
        keeps_message_files(recovered, fixture, wrong);
        wrong += differences(recovered, cut_free, [](const std::string&) { return true; });
        if (!wrong.empty()) findings.add(state, wrong);
    });
    std::cout << "mailfix: " << run.ops.size() << " operations, " << run.ops.size() + 1
              << " cuts, " << states << " distinct states recovered\n";
    EXPECT_TRUE(findings.items.empty()) << findings.shown();
}

// ---- the model itself ----

Operation op(long seq, std::string call, int fd, long result, std::string path,
             std::string second = "", std::string bytes = "", long long arg = 0) {
    return {.seq = seq,
            .call = std::move(call),
            .fd = fd,
            .result = result,
            .offset = 0,
            .arg = arg,
            .path = std::move(path),
            .second = std::move(second),
            .bytes = std::move(bytes)};
}

constexpr long long create = O_RDWR | O_CREAT | O_EXCL;

// A copy renamed over its original before its bytes are synced: a cut after the rename
// may leave the message empty, and the model shows it; synced first, it cannot.
TEST(PowerCutModel, CopyRenamedBeforeItsSyncMayBeEmpty) {
    const Files start = {{"7", "old text"}};
    Model early("/bbs", start);
    for (const Operation& o : {op(1, "openat", -1, 3, "7.tmp", "", "", create),
                               op(2, "pwrite", 3, 8, "7.tmp", "", "new text"),
                               op(3, "close", 3, 0, "7.tmp"), op(4, "rename", -1, 0, "7.tmp", "7")})
        early.apply(o);
    EXPECT_EQ(early.state(Bytes::lost, early.unsynced_changes()), (Files{{"7", ""}}));
    EXPECT_EQ(early.state(Bytes::lost, 0), start);
    EXPECT_EQ(early.state(Bytes::kept, 1), (Files{{"7", "old text"}, {"7.tmp", "new text"}}));

    Model synced("/bbs", start);
    for (const Operation& o : {op(1, "openat", -1, 3, "7.tmp", "", "", create),
                               op(2, "pwrite", 3, 8, "7.tmp", "", "new text"),
                               op(3, "openat", -1, 4, ".", "", "", O_RDONLY | O_DIRECTORY),
                               op(4, "syncfs", 4, 0, "."), op(5, "rename", -1, 0, "7.tmp", "7")}) {
        synced.apply(o);
        for (std::size_t kept = 0; kept <= synced.unsynced_changes(); ++kept)
            EXPECT_NE(synced.state(Bytes::lost, kept).at("7"), "") << o.seq;
    }
    EXPECT_EQ(synced.state(Bytes::lost, 1), (Files{{"7", "new text"}}));
}

// An fsync of the directory keeps its names, not the bytes of its files; an fsync of a
// file keeps its bytes, not its name. A failed call changes nothing.
TEST(PowerCutModel, DirectoryAndFileSyncsKeepEachTheirOwn) {
    Model model("/bbs", {});
    for (const Operation& o : {op(1, "openat", -1, 3, "/bbs/MAIL.NEW", "", "", O_RDWR | O_CREAT),
                               op(2, "pwrite", 3, 3, "MAIL.NEW", "", "abc"),
                               op(3, "open", -1, 4, "/bbs/", "", "", O_RDONLY | O_DIRECTORY),
                               op(4, "fsync", 4, 0, "/bbs/"),
                               op(5, "pwrite", 3, 3, "MAIL.NEW", "", "xyz"),
                               op(6, "fdatasync", 3, 0, "MAIL.NEW"),
                               op(7, "renameat2", -1, 0, "MAIL.NEW", "MAIL.DAT", "", 1),
                               op(8, "unlink", -1, -1, "MAIL.DAT")})
        model.apply(o);
    EXPECT_EQ(model.unsynced_changes(), 1u);
    EXPECT_EQ(model.state(Bytes::lost, 0), (Files{{"MAIL.NEW", "xyz"}}));
    EXPECT_EQ(model.state(Bytes::lost, 1), (Files{{"MAIL.DAT", "xyz"}}));
}

}  // namespace
