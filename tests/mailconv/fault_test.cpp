// mailconv under faults: a file-size limit that strikes during a conversion, a run
// killed at a random point, a final rename that fails; and mailfix on what it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/mailconv/v8_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace v8_fixture;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::string program(const char* name) { return test_support::program_path(name); }

unsigned get16(const std::string& bytes, std::size_t offset) {
    return static_cast<unsigned char>(bytes[offset]) |
           (static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

/// A mailbox of count messages numbered 1 to count on a chain in that order, in one
/// directory with its index; message bodies of 200 bytes to 20 KB.
std::map<unsigned, std::string> make_mailbox(const std::filesystem::path& dir, unsigned count,
                                             unsigned seed) {
    std::mt19937 random(seed);
    std::string index = v8_header(count == 0 ? 0 : 1, count + 1, count + 1, count);
    std::map<unsigned, std::string> bodies;
    for (unsigned m = 1; m <= count; ++m) {
        index += v8_message({.next = m < count ? m + 1 : 0,
                             .msg_number = m,
                             .field_a = "DB0AAA",
                             .title = "Message " + std::to_string(m)});
        bodies[m] = body_bytes(200 + random() % 19800, m);
        write_file(dir / std::to_string(m), bodies[m]);
    }
    write_file(dir / "MAIL.DAT", index);
    // On the disk before a run starts, so that the run's own sync does not write them.
    sync();
    return bodies;
}

/// Runs mailfix in dir, answering its question with an empty line.
void run_mailfix(const std::filesystem::path& dir) {
    auto result = test_support::run_program(program("mailfix"), {}, "\n", dir);
    ASSERT_EQ(result.status, 0) << result.output;
}

/// Every message is in the index of dir, once, and its file is its header and the
/// whole of its former text.
void expect_every_message_kept(const std::filesystem::path& dir,
                               const std::map<unsigned, std::string>& bodies) {
    const std::string index = read_file(dir / "MAIL.DAT");
    ASSERT_GE(index.size(), 256u);
    const unsigned count = get16(index, 4);
    ASSERT_EQ(count, bodies.size());
    ASSERT_GE(index.size(), 256u * (count + 1));
    std::set<unsigned> numbers;
    for (unsigned r = 1; r <= count; ++r) numbers.insert(get16(index, r * 256 + 5));
    EXPECT_EQ(numbers.size(), bodies.size());
    for (const auto& [m, body] : bodies) {
        EXPECT_EQ(numbers.count(m), 1u) << m;
        const std::string text = read_file(dir / std::to_string(m));
        ASSERT_EQ(text.size(), 256 + body.size()) << m;
        EXPECT_EQ(text.substr(253, 3), std::string("\0\r\n", 3)) << m;
        EXPECT_TRUE(text.compare(256, std::string::npos, body) == 0) << m;
    }
    for (const auto& name : names_in(dir)) EXPECT_EQ(name.find(".tmp"), std::string::npos);
}

std::string records(const std::vector<std::string>& recs) {
    std::string bytes;
    for (const auto& r : recs) bytes += r;
    return bytes;
}

/// Messages 1, 2 and 3 with titles "a", "b" and "c" on one chain, their files holding
/// bodies, in box; returns the index written as MAIL.DAT.
std::string write_three_messages(const std::filesystem::path& box,
                                 const std::map<unsigned, std::string>& bodies) {
    const std::string index =
        records({v8_header(1, 4, 4, 3), v8_message({.next = 2, .msg_number = 1, .title = "a"}),
                 v8_message({.next = 3, .msg_number = 2, .title = "b"}),
                 v8_message({.msg_number = 3, .title = "c"})});
    write_file(box / "MAIL.DAT", index);
    for (const auto& [m, body] : bodies) write_file(box / std::to_string(m), body);
    return index;
}

// A file-size limit that strikes in the header, in the first block or in a later block of
// a temporary file: that message stays as it was, and so do the others of its batch,
// whose copies go with its own; MAIL.DAT is kept, and a second run and mailfix then
// keep every message.
TEST(MailconvFaults, FileSizeLimitStopsTheRunWithNothingLost) {
    struct Case {
        std::uint64_t limit;
        unsigned failing;  ///< the message whose temporary file meets the limit
    };
    for (const Case c : {Case{100, 1}, Case{3000, 2}, Case{20000, 2}}) {
        SCOPED_TRACE(c.limit);
        TempDir dir;
        const auto box = dir / "box";
        std::filesystem::create_directory(box);
        const std::map<unsigned, std::string> bodies = {
            {1, body_bytes(500, 1)}, {2, body_bytes(30000, 2)}, {3, body_bytes(50, 3)}};
        const std::string index = write_three_messages(box, bodies);

        pid_t pid = start(program("mailconv"), {"."}, box, dir / "out.txt", c.limit);
        ASSERT_EQ(finish(pid), 1);

        const std::string failing = std::to_string(c.failing);
        std::string expected = "00001 a\n";
        if (c.failing == 2) expected += "00002 b\n";
        expected += "mailconv: 0000" + failing + " cannot be converted: " + failing +
                    ".tmp: File too large\n";
        EXPECT_EQ(read_file(dir / "out.txt"), expected);
        EXPECT_EQ(read_file(box / "MAIL.DAT"), index);
        for (const auto& [m, body] : bodies) EXPECT_EQ(read_file(box / std::to_string(m)), body) << m;
        EXPECT_EQ(names_in(box), (std::set<std::string>{"1", "2", "3", "MAIL.DAT", "MAIL.NEW"}));

        auto again = test_support::run_program(program("mailconv"), {"."}, "", box);
        EXPECT_EQ(again.status, 0) << again.output;
        run_mailfix(box);
        expect_every_message_kept(box, bodies);
    }
}

// A file-size limit that lets every temporary file through but not the second record of
// MAIL.NEW: no copy of the batch replaces its message file, the run stops before
// MAIL.DAT is touched, and a second run and mailfix keep every message.
TEST(MailconvFaults, IndexRecordThatCannotBeWrittenStopsTheRun) {
    TempDir dir;
    const auto box = dir / "box";
    std::filesystem::create_directory(box);
    const std::map<unsigned, std::string> bodies = {
        {1, body_bytes(50, 1)}, {2, body_bytes(60, 2)}, {3, body_bytes(70, 3)}};
    const std::string index = write_three_messages(box, bodies);

    pid_t pid = start(program("mailconv"), {"."}, box, dir / "out.txt", 512);
    ASSERT_EQ(finish(pid), 1);
    EXPECT_EQ(read_file(dir / "out.txt"),
              "00001 a\n00002 b\n00003 c\nmailconv: ./MAIL.NEW: records 1 to 3 cannot be "
              "written: File too large\n");
    EXPECT_EQ(read_file(box / "MAIL.DAT"), index);
    for (const auto& [m, body] : bodies) EXPECT_EQ(read_file(box / std::to_string(m)), body) << m;
    EXPECT_EQ(names_in(box), (std::set<std::string>{"1", "2", "3", "MAIL.DAT", "MAIL.NEW"}));

    auto again = test_support::run_program(program("mailconv"), {"."}, "", box);
    EXPECT_EQ(again.status, 0) << again.output;
    run_mailfix(box);
    expect_every_message_kept(box, bodies);
}

// A run killed at a random point, then a second run and mailfix: every message is in
// the index and every message text is whole.
TEST(MailconvFaults, KilledRunThenRerunAndMailfixKeepEveryMessage) {
    constexpr unsigned count = 300;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    // How long a whole run takes here, to kill the others within that time.
    TempDir calibration;
    make_mailbox(calibration.path(), count, 1);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(finish(start(program("mailconv"), {"."}, calibration.path(), "/dev/null")), 0);
    const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);

    for (int round = 0; round < 4; ++round) {
        TempDir dir;
        const auto box = dir / "box";
        std::filesystem::create_directory(box);
        const auto bodies = make_mailbox(box, count, 1);
        const auto delay = std::chrono::microseconds(random() % (whole_run.count() + 1));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");

        pid_t pid = start(program("mailconv"), {"."}, box, dir / "out.txt");
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        const int status = finish(pid);
        EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
        std::cout << "run of " << whole_run.count() << " us killed after " << delay.count()
                  << " us: " << (status == 0 ? "had finished" : "killed") << '\n';

        test_support::run_program(program("mailconv"), {"."}, "", box);
        run_mailfix(box);
        expect_every_message_kept(box, bodies);
    }
}

// MAIL.DAT that cannot be deleted: a line says why, the run ends with status 255 and
// MAIL.NEW complete beside the old index, which keeps its place.
TEST(MailconvFaults, FinalRenameThatFailsKeepsBothIndexes) {
    TempDir dir;
    const auto box = dir / "box";
    const auto mail = dir / "mail";
    std::filesystem::create_directory(box);
    std::filesystem::create_directory(mail);
    const std::string index = v8_header(0, 5, 6, 0, "TEXT6", "T4");
    write_file(mail / "MAIL.DAT", index);
    write_file(mail / "MAIL.NEW", "");
    // Root may delete from any directory: the program then runs as nobody, from a copy
    // in this test's directory, since nobody may not be able to enter the build tree.
    const bool as_nobody = geteuid() == 0;
    std::string mailconv = program("mailconv");
    if (as_nobody) {
        const auto copy = dir / "mailconv";
        std::filesystem::copy_file(mailconv, copy);
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
        mailconv = copy.string();
        for (const auto& p : {dir.path(), box, mail, mail / "MAIL.DAT", mail / "MAIL.NEW"})
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    }
    std::filesystem::permissions(mail, std::filesystem::perms(0555));

    pid_t pid = start(mailconv, {mail.string()}, box, dir / "out.txt", std::nullopt, as_nobody);
    EXPECT_EQ(finish(pid), 255);
    std::filesystem::permissions(mail, std::filesystem::perms(0755));

    const std::string m = mail.string();
    // clang-format off
    EXPECT_EQ(read_file(dir / "out.txt"),
              "MAIL.DAT had 0 messages, MAIL.NEW has 0 messages.\n"
              "Deleting " + m + "/MAIL.DAT\n" +
              "mailconv: " + m + "/MAIL.DAT: Permission denied\n" +
              "Renameing " + m + "/MAIL.NEW to " + m + "/MAIL.DAT\n");
    // clang-format on
    EXPECT_EQ(read_file(mail / "MAIL.DAT"), index);
    EXPECT_EQ(read_file(mail / "MAIL.NEW"), v9_header(0, 5, 6, "TEXT6", "T4"));
}

// mailfix rebuilds, from the converted message files alone, the index that mailconv
// wrote, destinations from a distribution list included.
TEST(MailconvWithMailfix, RebuildGivesBackTheSameIndex) {
    TempDir dir;
    write_file(dir / "MAIL.DAT",
               records({v8_header(1, 13, 13, 3),
                        v8_message({.next = 2,
                                    .last_number = 9,
                                    .msg_number = 10,
                                    .second_number = 5,
                                    .msg_type = 'P',
                                    .status_bits = 0x01,
                                    .field_a = "DB0AAA",
                                    .field_b = "DB0BBB",
                                    .field_c = "CCCCCC",
                                    .field_d = "DDDDDD",
                                    .field_e = "EEEE",
                                    .field_f = "FFFFFFFFFFFF",
                                    .title = "Hello there  all"}),
                        v8_message({.next = 3,
                                    .dest_record = 4,
                                    .last_number = 1,
                                    .msg_number = 11,
                                    .second_number = 65535,
                                    .msg_type = 'B',
                                    .status_bits = 0x02,
                                    .field_a = "ALLAAA",
                                    .field_b = "BBBBBB",
                                    .field_c = "LISTAB",
                                    .field_d = "DDDDDD",
                                    .field_e = "EEEE",
                                    .field_f = "GGGGGGGGGGGG",
                                    .title = "List message"}),
                        v8_message({.msg_number = 12,
                                    .msg_type = 'T',
                                    .field_a = "AAAAAA",
                                    .field_b = "BBBBBB",
                                    .field_c = "CCCCCC",
                                    .field_d = "DDDDDD",
                                    .field_e = "EEEE",
                                    .field_f = "HHHHHHHHHHHH",
                                    .title = "Last"}),
                        v8_destination({"DB0AAA", "DB0BBB", "DB0CCC"}, {1, 2, 0}, 3)}));
    write_file(dir / "LISTAB.DIS", "DB0AAA\r\ndb0bbb-3\r\nDB0CCC\r\n");
    for (const char* m : {"10", "11", "12"}) write_file(dir / m, std::string("text of ") + m);

    auto converted = test_support::run_program(program("mailconv"), {"."}, "", dir.path());
    ASSERT_EQ(converted.status, 0) << converted.output;
    const std::string index = read_file(dir / "MAIL.DAT");
    ASSERT_EQ(index.size(), 4u * 256);

    auto rebuilt = test_support::run_program(program("mailfix"), {}, "13\n", dir.path());
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.output;
    EXPECT_EQ(read_file(dir / "MAIL.DAT"), index);
}

}  // namespace
