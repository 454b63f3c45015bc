// The fault sweep: each of the four built programs runs on a small fixture once for
// every file operation it makes and every error of a short list, with the injector of
// fault_shim.c failing that one operation. Whatever fails, the run either ends with its
// success status having done exactly what the fault-free run did, or it ends otherwise
// and a line names the file and the system's reason; no message text is ever lost.
// Standard output, which no shim reaches, is pointed at /dev/full and a closed pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/comset/pty.h"
#include "tests/fault/shim_support.h"
#include "tests/mailconv/v8_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::RunResult;
using test_support::write_file;

using Files = std::map<std::string, std::string>;

using test_support::TempDir;
// Each run in memory where the host offers it: mailconv syncs the file system of its
// directory on every run.
constexpr auto in_memory = TempDir::Place::memory;

/// Every regular file of dir by name, with its bytes.
Files files_in(const fs::path& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
}

unsigned get16(const std::string& bytes, std::size_t offset) {
    return static_cast<unsigned char>(bytes[offset]) |
           (static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

/// The message numbers that the records of a current-format index hold.
std::set<unsigned> indexed_messages(const std::string& index) {
    std::set<unsigned> numbers;
    if (index.size() < 256) return numbers;
    const unsigned count = get16(index, 4);
    for (unsigned r = 1; r <= count && (r + 1) * 256 <= index.size(); ++r)
        numbers.insert(get16(index, r * 256 + 5));
    return numbers;
}

/// The report of the injector: how many operations it saw, and the one it failed.
struct Report {
    long operations = -1;
    bool injected = false;
    std::string call;
    std::string file;
    std::string second;  ///< the new name of a rename or link
};

Report read_report(const fs::path& path) {
    Report report;
    std::string text = read_file(path);
    text.resize(std::strlen(text.c_str()));
    std::istringstream lines(text);
    std::string key;
    while (lines >> key) {
        std::string value;
        std::getline(lines, value);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (key == "operations") report.operations = std::stol(value);
        if (key == "injected") report.injected = value == "1";
        if (key == "call") report.call = value;
        if (key == "file") report.file = value;
        if (key == "second") report.second = value;
    }
    return report;
}

struct Outcome {
    RunResult result;
    Files files;
    Report report;
};

/// One program on one fixture.
struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::string input;                             ///< standard input
    std::function<void(const fs::path&)> lay_out;  ///< writes the fixture into a directory
    /// Nothing lost: checks the message texts in dir after any run, faulted or not.
    std::function<void(const fs::path&, const std::string& what)> check_kept;
    /// After a faulted run: what the user does next, and the check that all is well.
    std::function<void(const fs::path&, const Files& fault_free, const std::string& what)> recover;
    bool on_port = false;              ///< runs with COM1 on a pseudo-terminal
    std::set<unsigned> indexed = {};   ///< the messages in MAIL.DAT after a fault-free run
    std::string expected_output = {};  ///< the file that holds the fault-free output, if any
    /// The design's own answer to a failed operation where the run still ends with its
    /// success status (a log that cannot be opened is "File not found.", say).
    std::function<bool(const Report&, const Outcome& run, const Outcome& fault_free)>
        designed_success = nullptr;
    /// The design's own lines that name a file (by its last component) and stand for
    /// the reason where the run fails.
    std::map<std::string, std::string> designed_lines = {};
    /// The exit status when nothing but standard output failed.
    int output_failed_status = 1;
};

using shim_support::shim_path;

// ---- the mail fixtures ----

/// The sample mailbox: four message files with headers, one corrupted, a list.
void lay_out_mailbox(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR "/mailbox"))
        fs::copy_file(entry.path(), dir / entry.path().filename());
}

const std::set<unsigned> mailbox_valid = {1047, 1048, 1050, 1051};

/// mailfix never changes a message file; a corrupted one may be renamed to NAME.BAD.
void check_mailbox_kept(const fs::path& dir, const std::string& what) {
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR "/mailbox")) {
        const std::string name = entry.path().filename().string();
        const std::string original = read_file(entry.path());
        const bool kept = fs::exists(dir / name) && read_file(dir / name) == original;
        const bool renamed =
            fs::exists(dir / (name + ".BAD")) && read_file(dir / (name + ".BAD")) == original;
        EXPECT_TRUE(kept || renamed) << what << ": " << name << " lost or changed";
    }
}

void run_clean(const std::string& program, const std::vector<std::string>& args,
               const std::string& input, const fs::path& dir, const std::string& what) {
    RunResult r = test_support::run_program(test_support::program_path(program), args, input, dir,
                                            {{"LC_ALL", "C"}});
    EXPECT_EQ(r.status, 0) << what << ": " << program << " after the faulted run:\n" << r.output;
}

/// Every message of expected is in the index of dir, and the files are what the
/// fault-free run left.
void expect_all_indexed(const fs::path& dir, const std::set<unsigned>& expected,
                        const Files& fault_free, const std::string& what) {
    const std::set<unsigned> indexed =
        indexed_messages(fs::exists(dir / "MAIL.DAT") ? read_file(dir / "MAIL.DAT") : "");
    for (unsigned m : expected)
        EXPECT_EQ(indexed.count(m), 1u) << what << ": " << m << " not indexed";
    for (unsigned m : expected) {
        const std::string name = std::to_string(m);
        if (fault_free.count(name) == 0) continue;
        EXPECT_TRUE(fs::exists(dir / name) && read_file(dir / name) == fault_free.at(name))
            << what << ": " << name << " differs from the fault-free run";
    }
}

void recover_mailbox(const fs::path& dir, const Files& fault_free, const std::string& what) {
    run_clean("mailfix", {}, "\n", dir, what);
    expect_all_indexed(dir, mailbox_valid, fault_free, what);
}

/// A version-8 mailbox: a plain message, one with a distribution list that fills two
/// copy buffers, one whose file is missing, one converted before, and an empty one.
struct V8Mailbox {
    std::string index;
    std::map<unsigned, std::string> bodies;  ///< the message files to be converted
    std::string converted_before;            ///< message 4, left as it is
};

const V8Mailbox& v8_mailbox() {
    static const V8Mailbox box = [] {
        using namespace v8_fixture;
        V8Mailbox b;
        b.index = v8_header(1, 6, 6, 5, "HDR6", "WXYZ");
        b.index += v8_message({.next = 2, .msg_number = 1, .field_a = "DB0AA", .title = "First"});
        b.index += v8_message({.next = 3,
                               .dest_record = 6,
                               .msg_number = 2,
                               .msg_type = 'B',
                               .field_c = "ALLUS",
                               .title = "To the list"});
        b.index += v8_message({.next = 4, .msg_number = 3, .title = "Its file is gone"});
        b.index += v8_message({.next = 5, .msg_number = 4, .title = "Converted before"});
        b.index += v8_message({.next = 0, .msg_number = 5, .title = "Empty"});
        b.index += v8_destination({"N0ABC", "W1XYZ", "K2DEF"}, {1, 2, 3}, 3);
        b.bodies[1] = body_bytes(300, 1);
        b.bodies[2] = body_bytes(5000, 2);
        b.bodies[5] = "";
        b.converted_before =
            message_header(" 4 PN", "0", "Converted before") + "Text of a message converted before";
        return b;
    }();
    return box;
}

const std::set<unsigned> v8_valid = {1, 2, 4, 5};

void lay_out_v8_mailbox(const fs::path& dir) {
    const V8Mailbox& box = v8_mailbox();
    write_file(dir / "MAIL.DAT", box.index);
    for (const auto& [m, body] : box.bodies) write_file(dir / std::to_string(m), body);
    write_file(dir / "4", box.converted_before);
}

/// Each message file holds its text, unchanged or after a message header; a NAME.tmp
/// is never all that is left of NAME.
void check_v8_mailbox_kept(const fs::path& dir, const std::string& what) {
    const V8Mailbox& box = v8_mailbox();
    for (const auto& [m, body] : box.bodies) {
        const fs::path file = dir / std::to_string(m);
        ASSERT_TRUE(fs::exists(file)) << what << ": message " << m << " is gone";
        const std::string text = read_file(file);
        const bool unchanged = text == body;
        const bool converted = text.size() == 256 + body.size() &&
                               text.compare(253, 3, std::string("\0\r\n", 3)) == 0 &&
                               text.compare(256, std::string::npos, body) == 0;
        EXPECT_TRUE(unchanged || converted) << what << ": message " << m << " changed";
    }
    ASSERT_TRUE(fs::exists(dir / "4")) << what;
    EXPECT_EQ(read_file(dir / "4"), box.converted_before) << what;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.ends_with(".tmp")) {
            EXPECT_TRUE(fs::exists(dir / name.substr(0, name.size() - 4)))
                << what << ": " << name << " left where its message file is gone";
        }
    }
}

void recover_v8_mailbox(const fs::path& dir, const Files& fault_free, const std::string& what) {
    // A run that stopped before deleting MAIL.DAT is run again.
    if (fs::exists(dir / "MAIL.DAT") && read_file(dir / "MAIL.DAT") == v8_mailbox().index)
        run_clean("mailconv", {"."}, "", dir, what);
    run_clean("mailfix", {}, "\n", dir, what);
    expect_all_indexed(dir, v8_valid, fault_free, what);
    check_v8_mailbox_kept(dir, what + ", recovered");
}

/// A store that mailfix has just rebuilt from the sample mailbox without its corrupted
/// file: every file as it then is.
const Files& rebuilt_mailbox() {
    static const Files files = [] {
        TempDir dir{in_memory};
        lay_out_mailbox(dir.path());
        fs::remove(dir / "1049");
        run_clean("mailfix", {}, "\n", dir.path(), "rebuilding the mailbox for mailcheck");
        return files_in(dir.path());
    }();
    return files;
}

void lay_out_rebuilt_mailbox(const fs::path& dir) {
    for (const auto& [name, bytes] : rebuilt_mailbox()) write_file(dir / name, bytes);
}

/// mailcheck changes nothing, whatever fails.
void check_rebuilt_mailbox_kept(const fs::path& dir, const std::string& what) {
    EXPECT_TRUE(files_in(dir) == rebuilt_mailbox()) << what << ": the directory changed";
}

// ---- logstat and comset ----

void lay_out_log(const fs::path& dir) {
    fs::copy_file(LOGSTAT_FIXTURES "/day.log", dir / "day.log");
}

void check_log_kept(const fs::path& dir, const std::string& what) {
    EXPECT_EQ(read_file(dir / "day.log"), read_file(LOGSTAT_FIXTURES "/day.log")) << what;
}

/// A log of several blocks of 64 KB, read one block at a time: the day
/// over and over.
std::string long_log() {
    const std::string day = read_file(LOGSTAT_FIXTURES "/day.log");
    std::string log;
    while (log.size() < 5 * 64 * 1024) log += day;
    return log;
}

void lay_out_long_log(const fs::path& dir) { write_file(dir / "long.log", long_log()); }

void check_long_log_kept(const fs::path& dir, const std::string& what) {
    EXPECT_EQ(read_file(dir / "long.log"), long_log()) << what;
}

void lay_out_nothing(const fs::path&) {}
void check_nothing(const fs::path&, const std::string&) {}
void recover_nothing(const fs::path&, const Files&, const std::string&) {}

/// The last component of a path as the injector saw it.
std::string last_name(const std::string& path) { return fs::path(path).filename().string(); }

/// True for the calls that opening a file makes: the open, and the look at what was
/// opened (a directory is never opened as a file).
bool is_opening(const std::string& call) {
    for (const char* prefix : {"open", "fopen", "creat", "fstat", "stat", "lstat"})
        if (call.starts_with(prefix)) return true;
    return false;
}

/// mailfix: a message file that cannot be opened is bypassed with the design's line,
/// left as it is, and the run goes on.
bool mailfix_bypassed(const Report& report, const Outcome& run, const Outcome&) {
    const std::string name = last_name(report.file);
    return is_opening(report.call) &&
           run.result.output.find("\n" + name + "  cannot be opened - bypassing this file\n") !=
               std::string::npos;
}

/// mailconv: an index that cannot be opened brings the design's question for the mail
/// directory; unanswered, the same directory is tried again, and all is done.
bool mailconv_asked_again(const Report& report, const Outcome& run, const Outcome& fault_free) {
    return last_name(report.file) == "MAIL.DAT" && run.files == fault_free.files &&
           run.result.output ==
               "MAIL.DAT is not in this directory.\nInput directory\n" + fault_free.result.output;
}

/// logstat: a log that cannot be opened is "File not found.".
bool logstat_not_found(const Report& report, const Outcome& run, const Outcome&) {
    return is_opening(report.call) && run.result.output == "File not found.\n";
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {.name = "mailfix",
         .program = "mailfix",
         .args = {},
         .input = "\n",
         .lay_out = lay_out_mailbox,
         .check_kept = check_mailbox_kept,
         .recover = recover_mailbox,
         .indexed = mailbox_valid,
         .designed_success = mailfix_bypassed,
         .designed_lines = {{"MAIL.DAT", "MAIL.DAT cannot be opened - process aborted!"}}},
        {.name = "mailconv",
         .program = "mailconv",
         .args = {"."},
         .input = "",
         .lay_out = lay_out_v8_mailbox,
         .check_kept = check_v8_mailbox_kept,
         .recover = recover_v8_mailbox,
         .indexed = {1, 2, 5},
         .designed_success = mailconv_asked_again,
         .designed_lines = {{"MAIL.NEW", "MAIL.NEW cannot be opened"}}},
        {.name = "mailcheck",
         .program = "mailcheck",
         .args = {},
         .input = "",
         .lay_out = lay_out_rebuilt_mailbox,
         .check_kept = check_rebuilt_mailbox_kept,
         .recover = recover_nothing,
         .output_failed_status = 2},
        {.name = "logstat",
         .program = "logstat",
         .args = {"day.log"},
         .input = "",
         .lay_out = lay_out_log,
         .check_kept = check_log_kept,
         .recover = recover_nothing,
         .expected_output = LOGSTAT_FIXTURES "/day.report",
         .designed_success = logstat_not_found},
        {.name = "logstat_long",
         .program = "logstat",
         .args = {"long.log"},
         .input = "",
         .lay_out = lay_out_long_log,
         .check_kept = check_long_log_kept,
         .recover = recover_nothing,
         .designed_success = logstat_not_found},
        {.name = "logstat_listing",
         .program = "logstat",
         .args = {"-l", "day.log"},
         .input = "",
         .lay_out = lay_out_log,
         .check_kept = check_log_kept,
         .recover = recover_nothing,
         .expected_output = LOGSTAT_FIXTURES "/day.listing",
         .designed_success = logstat_not_found},
        {.name = "comset",
         .program = "comset",
         .args = {"COM1:9600,N,8,1"},
         .input = "",
         .lay_out = lay_out_nothing,
         .check_kept = check_nothing,
         .recover = recover_nothing,
         .on_port = true},
    };
    return table;
}

/// The environment of every run: the C locale, and COM1 on the pseudo-terminal.
std::map<std::string, std::string> base_env(const Case& c, const comset_test::Pty* pty) {
    std::map<std::string, std::string> env{{"LC_ALL", "C"}};
    if (c.on_port && pty != nullptr) env["COM1"] = pty->path();
    return env;
}

/// Runs the case in a fresh fixture directory, through the injector when fault is set
/// (0: count only); then checks nothing was lost and, after a fault, recovers.
Outcome run_case(const Case& c, const comset_test::Pty* pty, std::optional<long> fault,
                 const char* error, const Files* fault_free, const std::string& what) {
    TempDir dir{in_memory}, scratch{in_memory};
    c.lay_out(dir.path());
    auto env = base_env(c, pty);
    if (fault) {
        env["LD_PRELOAD"] = shim_path();
        env["FAULT_REPORT"] = (scratch / "report").string();
        env["FAULT_AT"] = std::to_string(*fault);
        env["FAULT_ERRNO"] = error;
    }
    Outcome run;
    run.result = test_support::run_program(test_support::program_path(c.program), c.args, c.input,
                                           dir.path(), env);
    run.files = files_in(dir.path());
    if (fault) run.report = read_report(scratch / "report");
    c.check_kept(dir.path(), what);
    if (fault && *fault > 0 && fault_free != nullptr) c.recover(dir.path(), *fault_free, what);
    return run;
}

/// strace's count of the operations the injector counts, from its marker on.
long strace_count(const Case& c, const comset_test::Pty* pty) {
    TempDir dir{in_memory}, scratch{in_memory};
    c.lay_out(dir.path());
    const fs::path trace = scratch / "trace";
    std::vector<std::string> args = {
        "-f",
        "-qq",
        "-o",
        trace.string(),
        "-E",
        "LD_PRELOAD=" + shim_path(),
        "-e",
        "trace=faccessat,?open,openat,?creat,read,pread64,readv,write,pwrite64,writev,close,"
        "?rename,renameat,renameat2,?link,linkat,?unlink,unlinkat,fsync,fdatasync,syncfs,"
        "ftruncate,fchmod,fchown,?fstat,newfstatat,?stat,?lstat,statx,getdents64",
        test_support::program_path(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto env = base_env(c, pty);
    env["FAULT_REPORT"] = (scratch / "report").string();
    RunResult r = test_support::run_program("/usr/bin/strace", args, c.input, dir.path(), env);
    EXPECT_EQ(r.errors, "");
    std::istringstream lines(read_file(trace));
    std::string line;
    bool counting = false;
    long count = 0;
    while (std::getline(lines, line)) {
        if (line.find("\"/fault-shim: counting starts here\"") != std::string::npos) {
            counting = true;
            continue;
        }
        const auto name_start = line.find_first_not_of("0123456789 ");
        const auto open_paren = line.find('(');
        if (!counting || name_start == std::string::npos || open_paren == std::string::npos ||
            line.compare(name_start, 3, "+++") == 0 || line.compare(name_start, 3, "---") == 0)
            continue;
        // The standard streams are left to stdio, which no shim sees.
        const std::string first = line.substr(open_paren + 1, 2);
        if (first == "0," || first == "1," || first == "2,") continue;
        ++count;
    }
    EXPECT_TRUE(counting) << "no marker in the trace:\n" << read_file(trace);
    return count;
}

bool strace_present() { return access("/usr/bin/strace", X_OK) == 0; }

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

/// The lines of text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// True when a line of output names the file of the failed operation (by its last
/// component, or the new name of a rename) and carries reason, or is the design's own
/// line for that file.
bool tells(const Case& c, const RunResult& r, const Report& report, const std::string& reason) {
    std::vector<std::string> names;
    for (const std::string& path : {report.file, report.second}) {
        if (path.empty()) continue;
        std::string name = last_name(path);
        if (name.empty() || name == ".") name.clear();  // a directory by itself: the reason will do
        names.push_back(name);
    }
    for (const auto& line : lines_of(r.output + r.errors)) {
        for (const auto& name : names) {
            if (line.find(reason) != std::string::npos && line.find(name) != std::string::npos)
                return true;
            auto designed = c.designed_lines.find(name);
            if (designed != c.designed_lines.end() && line == designed->second) return true;
        }
    }
    return false;
}

/// At most the first few lines of text, for a readable list of faults.
std::string head(const std::string& text) {
    const auto lines = lines_of(text);
    std::string shown;
    for (std::size_t i = 0; i < lines.size() && i < 6; ++i) shown += "    | " + lines[i] + "\n";
    if (lines.size() > 6) shown += "    | ...\n";
    return shown;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

/// The errors that each operation fails with in turn, by the names the injector takes.
constexpr struct {
    const char* name;
    int value;
} errors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}};

class FaultSweep : public testing::TestWithParam<Case> {};

TEST_P(FaultSweep, EveryFileOperationFailsInTurn) {
    const Case& c = GetParam();
    std::optional<comset_test::Pty> pty;
    if (c.on_port) pty.emplace();
    const comset_test::Pty* port = pty ? &*pty : nullptr;

    // The programs by themselves, then through the injector counting only: the same.
    const Outcome plain = run_case(c, port, std::nullopt, "", nullptr, "plain run");
    const Outcome counted = run_case(c, port, 0, "EIO", nullptr, "counted run");
    EXPECT_EQ(counted.result.status, plain.result.status);
    EXPECT_EQ(counted.result.output, plain.result.output);
    EXPECT_EQ(counted.result.errors, "");
    EXPECT_EQ(counted.files, plain.files);
    EXPECT_FALSE(counted.report.injected);
    ASSERT_GT(counted.report.operations, 0) << "the injector saw nothing";
    if (!c.expected_output.empty()) {
        EXPECT_EQ(counted.result.output, read_file(c.expected_output));
    }
    if (!c.indexed.empty()) {
        ASSERT_EQ(counted.files.count("MAIL.DAT"), 1u);
        EXPECT_EQ(indexed_messages(counted.files.at("MAIL.DAT")), c.indexed);
    }

    if (strace_present()) {
        const long traced = strace_count(c, port);
        EXPECT_EQ(traced, counted.report.operations) << "the injector and strace disagree";
        std::cout << c.name << ": " << counted.report.operations << " operations, strace saw "
                  << traced << '\n';
    } else if (in_ci()) {
        FAIL() << "strace is missing (scripts/deps.sh installs it)";
    } else {
        std::cout << c.name << ": no strace here, the count of operations goes unchecked\n";
    }

    const int success = plain.result.status;
    std::vector<std::string> faults;
    for (long k = 1; k <= counted.report.operations; ++k) {
        for (const auto& [error, value] : errors) {
            const std::string reason = std::strerror(value);
            std::string what = c.name + " operation " + std::to_string(k) + " " + error;
            const Outcome run = run_case(c, port, k, error, &plain.files, what);
            const Report& rep = run.report;
            what += " (" + rep.call + " " + rep.file + ")";
            if (!rep.injected) {
                faults.push_back(what + ": not injected");
                continue;
            }
            if (run.result.status == success) {
                const bool same = run.result.output == plain.result.output &&
                                  run.files == plain.files && run.result.errors.empty();
                if (!same && !(c.designed_success && c.designed_success(rep, run, plain)))
                    faults.push_back(what + ": success status, but a different result:\n" +
                                     head(run.result.output + run.result.errors));
            } else if (!tells(c, run.result, rep, reason)) {
                faults.push_back(what + ": status " + std::to_string(run.result.status) +
                                 ", no line names the file and the reason:\n" +
                                 head(run.result.output + run.result.errors));
            }
        }
    }
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faulted runs went wrong:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultSweep, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// ---- a message file that cannot be looked at ----

// The sample mailbox with 1051 reached through a link, so that the listing asks stat
// what it is, and that stat or the open of the file failing through the injector. A
// name whose kind cannot be learned stays in the table and counts for the next number;
// its open decides what becomes of it.
TEST(MailfixFaults, NameThatCannotBeLookedAtIsKeptAndItsOpenDecides) {
    struct Case {
        const char* name;
        const char* calls;  ///< the calls on 1051 that fail
        const char* error;
        std::string outcome;  ///< the line of 1051 after its name
        int status;
    };
    const Case cases[] = {
        // A link into a directory this user may not enter.
        {"stat and open refused", "fstatat,open", "EACCES",
         " cannot be opened - bypassing this file", 0},
        // A network mount that fails.
        {"stat and open fail", "fstatat,open", "EIO",
         "mailfix: 1051: " + std::string(std::strerror(EIO)), 1},
        {"stat fails alone", "fstatat", "EIO", "restored", 0},
        // A program runs from it: it is as it is, like a read-only file.
        {"running program", "open", "ETXTBSY", " cannot be opened - bypassing this file", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{in_memory}, scratch{in_memory};
        lay_out_mailbox(dir.path());
        fs::rename(dir / "1051", dir / "1051.txt");
        fs::create_symlink("1051.txt", dir / "1051");
        const std::map<std::string, std::string> env = {
            {"LC_ALL", "C"},
            {"LD_PRELOAD", shim_path()},
            {"FAULT_REPORT", (scratch / "report").string()},
            {"FAULT_FILE", "1051"},
            {"FAULT_CALLS", c.calls},
            {"FAULT_ERRNO", c.error}};

        const RunResult r = test_support::run_program(test_support::program_path("mailfix"), {},
                                                      "\n", dir.path(), env);

        EXPECT_TRUE(read_report(scratch / "report").injected);
        EXPECT_EQ(r.output,
                  "Reading directory - There are 5 message files\n"
                  "***Sorting***\n"
                  "  1047  1048  1049  1050  1051\n"
                  "1047 restored\n"
                  "1048 restored\n"
                  "1049  seems to be corrupted - bypassing this file\n"
                  "1050 restored\n"
                  "1051 " +
                      c.outcome +
                      "\n"
                      "The next message number will be 1052\n"
                      "Enter return if OK or new message number  ");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(fs::is_symlink(dir / "1051"));
        EXPECT_EQ(read_file(dir / "1051.txt"), read_file(EXAMPLES_DIR "/mailbox/1051"));
    }
}

// ---- standard output ----

/// Runs the case with standard output on out_fd (closed in the parent afterwards) and
/// SIGPIPE at its default; returns the status and standard error.
RunResult run_to(const Case& c, const comset_test::Pty* pty, const fs::path& dir, int out_fd) {
    TempDir scratch{in_memory};
    write_file(scratch / "in", c.input);
    const fs::path err = scratch / "err";
    const std::string program = test_support::program_path(c.program);
    const auto env = base_env(c, pty);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open((scratch / "in").c_str(), O_RDONLY);
        int er = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || er < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(er, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        signal(SIGPIPE, SIG_DFL);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out_fd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.errors = read_file(err);
    return r;
}

class StandardOutputFault : public testing::TestWithParam<Case> {};

TEST_P(StandardOutputFault, FullDiskIsTold) {
    const Case& c = GetParam();
    std::optional<comset_test::Pty> pty;
    if (c.on_port) pty.emplace();
    TempDir dir{in_memory};
    c.lay_out(dir.path());
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const RunResult r = run_to(c, pty ? &*pty : nullptr, dir.path(), full);
    // Nothing else failed: every program but mailcheck ends with 1, mailcheck with 2 (no
    // check was made).
    EXPECT_EQ(r.status, c.output_failed_status);
    EXPECT_EQ(r.errors, c.program + ": write error: " + std::strerror(ENOSPC) + "\n");
    c.check_kept(dir.path(), "standard output on /dev/full");
}

TEST_P(StandardOutputFault, ClosedPipeNeverEndsInSuccess) {
    const Case& c = GetParam();
    std::optional<comset_test::Pty> pty;
    if (c.on_port) pty.emplace();
    TempDir dir{in_memory};
    c.lay_out(dir.path());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const RunResult r = run_to(c, pty ? &*pty : nullptr, dir.path(), ends[1]);
    EXPECT_NE(r.status, 0) << r.errors;
    c.check_kept(dir.path(), "standard output on a closed pipe");
}

INSTANTIATE_TEST_SUITE_P(Programs, StandardOutputFault, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// ---- mailcheck: what cannot be read ----

/// An index that fails to be read is no check (status 2); a message file that fails to
/// be read is damage (status 1), told with its name.
TEST(MailcheckFault, ReadErrorsOfTheIndexAndOfAMessageFile) {
    const Case& c = *std::find_if(cases().begin(), cases().end(),
                                  [](const Case& k) { return k.name == "mailcheck"; });
    const Outcome counted = run_case(c, nullptr, 0, "EIO", nullptr, "counted run");
    ASSERT_EQ(counted.result.status, 0) << counted.result.output;
    bool index_seen = false, message_seen = false;
    for (long k = 1; k <= counted.report.operations; ++k) {
        const std::string what = "operation " + std::to_string(k);
        const Outcome run = run_case(c, nullptr, k, "EIO", nullptr, what);
        const std::string name = last_name(run.report.file);
        if (!run.report.call.starts_with("pread") && !run.report.call.starts_with("read")) continue;
        if (name == "MAIL.DAT") {
            index_seen = true;
            EXPECT_EQ(run.result.status, 2) << what;
            EXPECT_EQ(run.result.output, "mailcheck: MAIL.DAT: Input/output error\n") << what;
        } else if (name == "1047") {
            message_seen = true;
            EXPECT_EQ(run.result.status, 1) << what;
            EXPECT_NE(run.result.output.find("damage: 1047: cannot be read: Input/output error\n"),
                      std::string::npos)
                << what << ": " << run.result.output;
        }
    }
    EXPECT_TRUE(index_seen && message_seen) << "no read of MAIL.DAT or of 1047 was failed";
}

}  // namespace
