// The DOS text reader: line ends, Ctrl-Z, lone CR, the 255-character line.
#include "platform/dos_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs bytes through a DosTextReader with a buffer of size characters and collects each line;
// read_line returns how many characters it stored and 0 ends the loop. It also checks that a NUL
// follows each line, so a call gives back at most size - 1 characters.
std::vector<std::string> read_lines(const std::string& bytes, std::size_t size) {
    std::stringbuf source(bytes);
    platform::DosTextReader reader(source);
    std::vector<std::string> lines;
    std::vector<char> buffer(size);
    while (std::size_t n = reader.read_line(buffer.data(), size)) {
        EXPECT_EQ(buffer[n], '\0');
        lines.emplace_back(buffer.data(), n);
    }
    return lines;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

// CR LF and LF both come back as "\n", a lone CR is kept, and a Ctrl-Z ends the input even in the
// middle of a line. With 256 there is room for 255 characters, so "255 then lf" gives the 255 a's,
// then the CR LF alone as "\n", then "x".
TEST(DosTextReader, ReadsLinesAsFgetsDoes) {
    const std::string l255(255, 'a');
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"crlf", "ab\r\ncd\r\n", {"ab\n", "cd\n"}},
        {"lf only", "ab\ncd", {"ab\n", "cd"}},
        {"lone cr kept", "a\rb\r\n\r", {"a\rb\n", "\r"}},
        {"cr cr lf", "a\r\r\nb", {"a\r\n", "b"}},
        {"ctrl-z ends",
         "ab\r\ncd\x1a"
         "ef\r\n",
         {"ab\n", "cd"}},
        {"ctrl-z first",
         "\x1a"
         "ab",
         {}},
        {"cr before ctrl-z", "a\r\x1a", {"a\r"}},
        {"nul kept", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
        {"255 then lf", l255 + "\r\nx", {l255, "\n", "x"}},
        {"256 chars", l255 + "bc\n", {l255, "bc\n"}},
        {"empty lines", "\r\n\n\r\n", {"\n", "\n", "\n"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_lines(c.bytes, 256), c.lines) << c.name;
    }
}

// The CR sits at index 65535 and the LF at 65536, so the pair straddles the block edge. The buffer
// of 1 << 17 holds the whole first line, so only the joining is tested.
TEST(DosTextReader, JoinsCrLfAcrossBlocks) {
    // Put the CR at the last byte of the first 64 KiB block.
    std::string bytes(64 * 1024 - 1, 'x');
    bytes += "\r\nyz";
    auto lines = read_lines(bytes, 1 << 17);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(64 * 1024 - 1, 'x') + "\n");
    EXPECT_EQ(lines[1], "yz");
}

TEST(DosTextReader, SmallBufferSplitsLines) {
    // A buffer of 3 leaves room for two characters per call, so "abcde\r\n" comes back in three
    // pieces and the CR LF still ends as "\n".
    EXPECT_EQ(read_lines("abcde\r\n", 3), (std::vector<std::string>{"ab", "cd", "e\n"}));
}

/// A console that hands out what has been typed so far and then would block: a reader
/// that asks for more than one line fails the test instead of hanging.
class TypedConsole : public std::streambuf {
public:
    explicit TypedConsole(std::string typed) : typed_(std::move(typed)) {
        // The whole typed text is placed in the get area at once, so underflow runs only after all
        // of it has been consumed.
        setg(typed_.data(), typed_.data(), typed_.data() + typed_.size());
    }

protected:
    // Any request past the typed text records a failure and reports end of input instead of
    // blocking.
    int_type underflow() override {
        ADD_FAILURE() << "read past what was typed";
        return traits_type::eof();
    }

private:
    std::string typed_;
};

TEST(ConsoleLine, TakesTheTypedLineWithoutWaitingForMore) {
    struct Case {
        std::string typed;
        std::string line;
    };
    // The line end, "\n" or "\r\n", is dropped, but a CR inside the line is kept.
    const std::vector<Case> cases = {
        {"500\n", "500"},
        {"500\r\n", "500"},
        {"\n", ""},
        {"a\rb\n", "a\rb"},
    };
    for (const auto& c : cases) {
        TypedConsole console(c.typed);
        std::string line;
        EXPECT_TRUE(platform::read_console_line(console, line)) << c.typed;
        EXPECT_EQ(line, c.line);
    }
}

TEST(ConsoleLine, EndOfInputAndCtrlZ) {
    std::stringbuf empty("");
    std::string line = "old";
    // An empty source returns false and clears line, so "old" becomes "".
    EXPECT_FALSE(platform::read_console_line(empty, line));
    EXPECT_EQ(line, "");
    std::stringbuf last("12");
    // A last line without a line end still counts as a line.
    EXPECT_TRUE(platform::read_console_line(last, line));
    EXPECT_EQ(line, "12");
    std::stringbuf z(
        "\x1a"
        "34\n");
    // A leading Ctrl-Z reads as end of input, although "34\n" follows it.
    EXPECT_FALSE(platform::read_console_line(z, line));
    std::stringbuf long_line(std::string(100000, '7') + "\n");
    // A line of 100000 characters comes back whole, so there is no 255-character limit here.
    EXPECT_TRUE(platform::read_console_line(long_line, line));
    EXPECT_EQ(line.size(), 100000u);
}

}  // namespace
