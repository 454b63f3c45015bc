// A lone --help or --version is answered; every other command line is left alone.
#include "platform/help_version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// One command line, whether answer_help_or_version should answer it, and what it should write.
struct Case {
    std::vector<const char*> argv;
    bool answered;
    std::string output;
};

// Only a single argument exactly equal to "--help" or "--version" is answered. Other case, a short
// form, an "=", or an extra argument before or after leaves it unanswered, and nothing is written.
TEST(HelpVersion, AnswersOnlyALoneOption) {
    const std::vector<Case> cases = {
        {{"prog", "--help"}, true, "usage text\n"},
        {{"prog", "--version"}, true, std::string("prog ") + BBS_TOOLS_VERSION + "\n"},
        {{"prog"}, false, ""},
        {{"prog", "-h"}, false, ""},
        {{"prog", "--help", "x"}, false, ""},
        {{"prog", "x", "--version"}, false, ""},
        {{"prog", "--HELP"}, false, ""},
        {{"prog", "--help="}, false, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // count is the number of arguments after the program name. With none, "" is passed, so
        // argv[1] is never read.
        const std::size_t count = c.argv.size() - 1;
        bool answered = platform::answer_help_or_version(count, count ? c.argv[1] : "", "prog",
                                                         "usage text\n", out);
        EXPECT_EQ(answered, c.answered) << c.argv.size();
        EXPECT_EQ(out.str(), c.output);
    }
}

}  // namespace
