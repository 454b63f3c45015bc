// logstat's report as JSON and as a web page: every figure of the text report is in
// the JSON under its name, text from the log reaches both as UTF-8, and the command
// line's two switches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "logstat/figures.h"
#include "logstat/logstat.h"
#include "tests/support/test_support.h"

namespace {

using nlohmann::json;
using test_support::host_text;

/// The fixtures' folder, and the sample week beside the sources.
const std::string fixtures = LOGSTAT_FIXTURES;
// The sample week sits three folders above the fixtures, under examples, so this path depends on
// LOGSTAT_FIXTURES pointing at a folder exactly that deep.
const std::string week_log = fixtures + "/../../../examples/week.log";

/// What logstat prints for args, run in-process.
std::string run(const std::vector<std::string>& args, int expected_status = logstat::exit_ok) {
    // The report is written to a string stream rather than standard output, so each call gets only
    // its own text.
    std::ostringstream out;
    // EXPECT rather than ASSERT, so a wrong status is reported but the output is still returned
    // and checked.
    EXPECT_EQ(logstat::run_logstat(args, out), expected_status);
    return out.str();
}

// Splits on '\n' only, so a '\r' stays in the line. A final newline adds no empty line: "a\nb" and
// "a\nb\n" both give {"a","b"}, while "\n\n" gives {"",""}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // Keeps a last line that has no newline after it.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Reads a base-10 integer that must use the whole string. An empty string fails because end stays
// at the start. The value is returned even when the check fails.
long long number(const std::string& text) {
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // A check of *end == '\0' rejects text like "12x". A test of end != start alone would accept
    // it.
    EXPECT_TRUE(end != text.c_str() && *end == '\0') << "not a whole number: [" << text << "]";
    return n;
}

// Same rule as number(), for decimals such as the report's percentages.
double decimal(const std::string& text) {
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    EXPECT_TRUE(end != text.c_str() && *end == '\0') << "not a number: [" << text << "]";
    return d;
}

// Strips spaces only, not tabs. "  12 " gives "12", and a string of only spaces gives "".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/// Reads the text report line by line and checks each of its numbers, and the texts of
/// its heading and destinations, against the JSON document of the same log.
class ReportReader {
public:
    // context_ goes to SCOPED_TRACE so every failure names the log it came from. doc_ is held by
    // reference, so the json must outlive the reader.
    ReportReader(const std::string& report, const json& doc, std::string context)
        : lines_(lines_of(report)), doc_(doc), context_(std::move(context)) {}

    // Walks the report in the order it is printed. Each step takes the next line through next(),
    // so one missing or extra line shifts every check after it.
    void check_all() {
        SCOPED_TRACE(context_);
        ASSERT_GE(lines_.size(), 3u);
        ASSERT_EQ(lines_[0], "");
        check_heading(lines_[1], lines_[2]);
        // The heading's two lines were read by index, so reading resumes after them.
        at_ = 3;
        expect_line("");
        expect_line("                   Connects vs. Hour vs. Date");
        expect_line("");
        check_table(doc_["connect_table"]);
        expect_line("");
        check_count("%8lld log items.", "log_items");
        check_count("%8lld minutes in log.", "log_minutes");
        check_count("%8lld minutes system down.", "down_minutes");
        check_count("%8lld minutes system offline.", "offline_minutes");
        check_share("minutes system online.", "online", "log");
        check_share("minutes by sysop.", "sysop", "online");
        check_share("minutes forwarding.", "forwarding", "online");
        check_share("minutes system available.", "available", "online");
        check_share("minutes by users.", "user", "available");
        check_share("minutes system idle.", "idle", "available");
        check_share("minutes GateWay in use.", "gateway", "available");
        expect_line("");
        check_two_counts("%8lld connects, %lld were links.", "connects", "links");
        check_two_counts("%8lld times used by sysop. GateWay used %lld times.", "sysop_uses",
                         "gateway_uses");
        expect_line("");
        check_two_counts("%8lld File uploads, %lld File downloads.", "uploads", "downloads");
        check_count("%8lld probable system crashes.", "crashes");
        // A form feed on a line of its own separates the connect page from the forward page.
        expect_line("\f");
        expect_line("                   Forwards vs. Hour vs. Date");
        expect_line("");
        check_table(doc_["forward_table"]);
        // The totals of both tables must agree with the scalar figures of the same name.
        EXPECT_EQ(doc_["connects"], doc_["connect_table"]["total"]);
        EXPECT_EQ(doc_["messages_forwarded"], doc_["forward_table"]["total"]);
        expect_line("");
        check_count("%8lld Messages entered.", "messages_entered");
        expect_line("");
        check_message_share("%8lld NTS Messages       (%lf%% of messages entered)", "nts_messages",
                            "nts_percent_of_entered");
        expect_line("");
        check_message_share("%8lld Messages forwarded (%lf%% of messages entered)",
                            "messages_forwarded", "forwarded_percent_of_entered");
        expect_line("");
        check_destinations();
    }

private:
    // Past the last line this returns a fixed sentinel instead of indexing out of range, so a
    // short report fails as a readable mismatch. The post-increment makes at_ the 1-based number
    // of the line just taken.
    const std::string& next() {
        static const std::string past_end = "(past the end)";
        return at_ < lines_.size() ? lines_[at_++] : past_end;
    }
    void expect_line(const std::string& text) { EXPECT_EQ(next(), text) << "line " << at_; }

    // The heading is checked by fixed columns. The first line must be exactly 61 characters: 13
    // for "     Log for ", 6 for the call, 11 for "      From ", 13 for the stamp, 5 for "  To "
    // and 13 for the stamp.
    void check_heading(const std::string& first, const std::string& second) {
        // "     Log for %6.6s      From MM/DD/YY HHMM  To MM/DD/YY HHMM"
        ASSERT_EQ(first.size(), 13u + 6 + 6 + 5 + 13 + 1 + 4 + 13) << first;
        ASSERT_EQ(first.substr(0, 13), "     Log for ");
        std::string call = first.substr(13, 6);
        // The call is right-aligned in its six columns, so its leading spaces are dropped before
        // comparing.
        call.erase(0, call.find_first_not_of(' '));
        // The heading holds the log's own bytes, so they are passed through logstat::cp437_utf8
        // before comparing with the JSON's text.
        EXPECT_EQ(logstat::cp437_utf8(call), doc_["station_call"].get<std::string>());
        EXPECT_EQ(first.substr(19, 11), "      From ");
        EXPECT_EQ(logstat::cp437_utf8(first.substr(30, 13)), doc_["from"]["printed"].get<std::string>());
        EXPECT_EQ(first.substr(43, 5), "  To ");
        EXPECT_EQ(logstat::cp437_utf8(first.substr(48, 13)), doc_["to"]["printed"].get<std::string>());
        EXPECT_EQ(second, "     Data from file " + doc_["data_file"].get<std::string>());
    }

    // Checks the header of hours 0 to 23, then 31 day rows, then a footer of column totals. Fields
    // are split on whitespace, so column widths are not checked here.
    void check_table(const json& table) {
        std::string header = "Da";
        for (int hour = 0; hour < 24; ++hour) header += (hour < 10 ? "  " : " ") + std::to_string(hour);
        expect_line(header + " Totl");
        ASSERT_EQ(table["cells"].size(), 31u);
        for (std::size_t day = 0; day < 31; ++day) {
            std::istringstream row(next());
            std::vector<std::string> fields;
            for (std::string field; row >> field;) fields.push_back(field);
            // Each row has 26 fields: the day, 24 hourly cells and the row total.
            ASSERT_EQ(fields.size(), 26u) << "day " << day + 1;
            EXPECT_EQ(number(fields[0]), static_cast<long long>(day + 1));
            ASSERT_EQ(table["cells"][day].size(), 24u);
            for (std::size_t hour = 0; hour < 24; ++hour) {
                // A "." stands for zero, so a printed number must be nonzero. A "0" in a cell
                // would fail the EXPECT_NE.
                const long long cell = fields[hour + 1] == "." ? 0 : number(fields[hour + 1]);
                if (fields[hour + 1] != ".") {
                    EXPECT_NE(cell, 0);
                }
                EXPECT_EQ(cell, table["cells"][day][hour].get<long long>()) << day + 1 << " " << hour;
            }
            EXPECT_EQ(number(fields[25]), table["row_totals"][day].get<long long>()) << "day " << day + 1;
        }
        // The footer has no day label: 24 column totals and then the grand total, 25 fields.
        std::istringstream footer(next());
        std::vector<std::string> sums;
        for (std::string field; footer >> field;) sums.push_back(field);
        ASSERT_EQ(sums.size(), 25u);
        for (std::size_t hour = 0; hour < 24; ++hour) {
            EXPECT_EQ(number(sums[hour]), table["column_totals"][hour].get<long long>()) << hour;
        }
        EXPECT_EQ(number(sums[24]), table["total"].get<long long>());
    }

    // The appended %c would take any character left over after the whole format and make sscanf
    // return 2. A return of exactly 1 means the number was read and nothing was found for %c.
    void check_count(const char* format, const char* name) {
        long long value = 0;
        char rest = 0;
        const std::string& line = next();
        // %8lld reads at most eight characters for the number.
        ASSERT_EQ(std::sscanf(line.c_str(), (std::string(format) + "%c").c_str(), &value, &rest), 1)
            << line;
        EXPECT_EQ(value, doc_[name].get<long long>()) << name;
    }

    // Works like check_count with two numbers, so the expected return is 2 and a leftover
    // character would make it 3.
    void check_two_counts(const char* format, const char* first, const char* second) {
        long long a = 0, b = 0;
        char rest = 0;
        const std::string& line = next();
        ASSERT_EQ(std::sscanf(line.c_str(), (std::string(format) + "%c").c_str(), &a, &b, &rest), 2)
            << line;
        EXPECT_EQ(a, doc_[first].get<long long>()) << first;
        EXPECT_EQ(b, doc_[second].get<long long>()) << second;
    }

    /// "%8ld %-30s (%5.1f%% of BASE time.)"
    void check_share(const std::string& label, const std::string& name, const std::string& base) {
        // For base "log" the line is 8+1+30+2+5+5+3+7 = 61 characters. The pieces are the count, a
        // space, the padded label, " (", the percent, "% of ", the base and " time.)".
        const std::string& line = next();
        ASSERT_EQ(line.size(), 8u + 1 + 30 + 2 + 5 + 5 + base.size() + 7) << line;
        // The label is left-aligned in 30 columns starting at column 9, so trailing padding is
        // trimmed before comparing.
        EXPECT_EQ(trimmed(line.substr(9, 30)), label);
        EXPECT_EQ(number(trimmed(line.substr(0, 8))), doc_[name + "_minutes"].get<long long>()) << name;
        EXPECT_EQ(line.substr(39, 2), " (");
        // The percent is compared exactly as a double. This relies on the JSON holding the value
        // as printed with one decimal, so that both parse the same digits.
        EXPECT_EQ(decimal(trimmed(line.substr(41, 5))),
                  doc_[name + "_percent_of_" + base].get<double>())
            << name;
        EXPECT_EQ(line.substr(46), "% of " + base + " time.)");
    }

    // Unlike check_count, no %c is appended, so text after the percent is not checked here.
    void check_message_share(const char* format, const char* count, const char* share) {
        long long value = 0;
        double percent = 0;
        const std::string& line = next();
        ASSERT_EQ(std::sscanf(line.c_str(), format, &value, &percent), 2) << line;
        EXPECT_EQ(value, doc_[count].get<long long>()) << count;
        // As printed, one decimal.
        EXPECT_EQ(percent, doc_[share].get<double>()) << share;
    }

    // Every line left after the message shares is one destination. There must be exactly as many
    // lines as JSON entries and in the same order: ASSERT_LT catches extra lines, and the final
    // EXPECT catches missing ones.
    void check_destinations() {
        const json& destinations = doc_["destinations"];
        std::size_t i = 0;
        for (; at_ < lines_.size(); ++i, ++at_) {
            // "%8d To %9.9s (%5.1f%% of messages forwarded.)"
            const std::string& line = lines_[at_];
            ASSERT_LT(i, destinations.size()) << line;
            // 8 for the count, 4 for " To ", 9 for the name, 2 for " (", 5 for the percent and 25
            // for "% of messages forwarded.)", 53 characters in all.
            ASSERT_EQ(line.size(), 8u + 4 + 9 + 2 + 5 + 25) << line;
            EXPECT_EQ(number(trimmed(line.substr(0, 8))), destinations[i]["count"].get<long long>());
            EXPECT_EQ(line.substr(8, 4), " To ");
            std::string name = line.substr(12, 9);
            // Trailing spaces are dropped. For a name of only spaces, find_last_not_of gives npos,
            // npos+1 wraps to 0, and the name becomes empty.
            name.erase(name.find_last_not_of(' ') + 1);
            EXPECT_EQ(logstat::cp437_utf8(name), destinations[i]["name"].get<std::string>());
            EXPECT_EQ(decimal(trimmed(line.substr(23, 5))),
                      destinations[i]["percent_of_forwarded"].get<double>());
            EXPECT_EQ(line.substr(28), "% of messages forwarded.)");
        }
        EXPECT_EQ(i, destinations.size());
    }

    std::vector<std::string> lines_;
    const json& doc_;
    std::string context_;
    std::size_t at_ = 0;
};

/// A log of every record type and subtype, odd lines among them: blanks in the stamps,
/// days and hours outside the tables, short and over-long lines, control characters,
/// bytes above 127 and 127 in the text, a clock that goes back, exits without connects.
std::string odd_log(std::mt19937& random) {
    // Repeated letters weight the draw. In "CCCXXXMMMMFFGGZ", M comes up four times in fifteen and
    // Z once.
    auto pick = [&random](std::string_view from) { return from[random() % from.size()]; };
    // Gives a zero-padded two-digit field from low to high. One time in twelve its first digit is
    // turned into a blank, which gives blanks in the stamps.
    auto digits = [&](int low, int high) {
        // The ranges passed in go past real dates: days 0 to 33 and hours 0 to 25, so some records
        // fall outside the 31-by-24 tables.
        const int n = low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
        char two[3];
        std::snprintf(two, sizeof two, "%02d", n);
        if (random() % 12 == 0) two[0] = ' ';
        return std::string(two, 2);
    };
    // Texts cover empty text, calls, "count @ place" forms, one name longer than nine columns,
    // bytes above 127, 127 itself, tab and control bytes, and markup characters.
    const std::vector<std::string> texts = {
        "",       "W6ABC",          "N6BBS",        "1001 ARES@CA", "965 @ WA6NET", "7 @ K6HUB",
        "1 @ Z",  "12 @ ABCDEFGHIJKL", "x",        "\x80\x81\xe9\x7f", "a\tb\x01",  "@ <b>&amp;\"'",
        "2 @ \xdb\xb0\x7f<", "99"};
    std::string log;
    // Between 20 and 319 lines per log.
    const int lines = 20 + static_cast<int>(random() % 300);
    for (int i = 0; i < lines; ++i) {
        std::string line(1, pick("CCCXXXMMMMFFGGZ"));
        // Each stamp is "91" and then month, day, hour and minute, ten characters after the type
        // letter.
        line += "91" + digits(1, 12) + digits(0, 33) + digits(0, 25) + digits(0, 59);
        line += pick("IILSSABQDEFTCMRKWUZ");
        line += pick("SSERTPB ");
        line += ' ';
        line += texts[random() % texts.size()];
        switch (random() % 30) {
            // About one line in 30 is cut to 0 to 13 characters, shorter than its stamp and two
            // letters. Another one in 30 gets 240 to 339 extra characters.
            case 0: line.resize(random() % 14); break;
            case 1: line += std::string(240 + random() % 100, 'y'); break;
            default: break;
        }
        // About one line in ten ends in a bare '\n' and the rest in "\r\n".
        log += line + (random() % 10 == 0 ? "\n" : "\r\n");
    }
    return log;
}

// Runs the text report and the JSON over the same bytes and reads one against the other, for two
// fixture logs, an empty log and 300 generated ones.
TEST(ReportForms, JsonHoldsEveryFigureOfTheTextReport) {
    test_support::TempDir dir;
    std::vector<std::pair<std::string, std::string>> logs = {
        {"the sample week", test_support::read_file(week_log)},
        {"a day", test_support::read_file(fixtures + "/day.log")},
        {"an empty log", ""},
    };
    // A fixed seed makes the 300 odd logs the same on every run, so a failure can be repeated.
    std::mt19937 random(2024);
    for (int i = 0; i < 300; ++i) logs.emplace_back("odd log " + std::to_string(i), odd_log(random));
    for (const auto& [what, bytes] : logs) {
        // Every log is written to the same name, replacing the last one. data_file is then the
        // same for each, and the heading's second line is checked against it.
        const std::string name = (dir / "BBS.LOG").string();
        test_support::write_file(name, bytes);
        const std::string report = run({name});
        const std::string text = run({"--json", name});
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << what;
        // The JSON must be one line: its only newline is the last character.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << what;  // one line
        const json doc = json::parse(text);
        ReportReader(report, doc, what).check_all();
        if (::testing::Test::HasFailure()) break;  // one log's faults are enough to read
    }
}

TEST(ReportForms, JsonOfTheSampleWeek) {
    // Fixed figures of the sample week, read from the JSON alone.
    const json doc = json::parse(run({"--json", week_log}));
    EXPECT_EQ(doc["station_call"], "N6BBS");
    EXPECT_EQ(doc["from"], json({{"printed", "03/10/91 0000"}, {"raw", "9103100000"}}));
    EXPECT_EQ(doc["to"], json({{"printed", "03/17/91 0003"}, {"raw", "9103170003"}}));
    EXPECT_EQ(doc["data_file"], week_log);
    EXPECT_EQ(doc["log_items"], 2619);
    EXPECT_EQ(doc["log_minutes"], 9861);
    EXPECT_EQ(doc["online_percent_of_log"], 98.8);
    EXPECT_EQ(doc["crashes"], 1);
    // The six parts of the log's time add up to the minutes in log.
    EXPECT_EQ(doc["down_minutes"].get<long long>() + doc["offline_minutes"].get<long long>() +
                  doc["sysop_minutes"].get<long long>() + doc["user_minutes"].get<long long>() +
                  doc["idle_forward_minutes"].get<long long>() + doc["idle_minutes"].get<long long>(),
              doc["log_minutes"].get<long long>());
    // Only the sixth destination is checked in full.
    ASSERT_EQ(doc["destinations"].size(), 6u);
    EXPECT_EQ(doc["destinations"][5], json({{"name", "N6ZZZ"}, {"count", 24}, {"percent_of_forwarded", 17.5}}));
}

// Each case writes a two-line log. The first line is a console login whose text sets the station
// call, and the second forwards a message to "1 @ " plus a destination. Each case lists the
// expected UTF-8 in the JSON and the call as the page prints it.
TEST(ReportForms, TextFromTheLogAsUtf8) {
    struct Case {
        const char* what;
        std::string login_text;  ///< the console login's text: the station call
        std::string destination;
        std::string call;  ///< as UTF-8 in the JSON
        std::string name;
        std::string html_call;  ///< as the page shows it
    };
    const std::vector<Case> cases = {
        {"plain", "N6BBS", "W6BBS", "N6BBS", "W6BBS", "N6BBS"},
        {"code page 437", "\x80\xe1\xb0\xff\x9e", "\xdb\xe0",
         "\xc3\x87\xc3\x9f\xe2\x96\x91\xc2\xa0\xe2\x82\xa7", "\xe2\x96\x88\xce\xb1",
         "\xc3\x87\xc3\x9f\xe2\x96\x91\xc2\xa0\xe2\x82\xa7"},
        // A control character and 127 are escaped in the JSON, shown as pictures on the page.
        {"control characters", "A\x01\tB\x7f", "C\x1b\x7f", "A\x01\tB\x7f", "C\x1b\x7f",
         "A\xe2\x90\x81\xe2\x90\x89" "B\xe2\x90\xa1"},
        {"markup", "<b>&", "\"'<i>", "<b>&", "\"'<i>", "&lt;b&gt;&amp;"},
    };
    test_support::TempDir dir;
    for (const Case& c : cases) {
        const std::string name = (dir / "BBS.LOG").string();
        test_support::write_file(name, "C9103100800S  " + c.login_text + "\r\nM9103100801FP 1 @ " +
                                           c.destination + "\r\n");
        const std::string text = run({"--json", name});
        const json doc = json::parse(text);
        EXPECT_EQ(doc["station_call"], c.call) << c.what;
        EXPECT_EQ(doc["destinations"][0]["name"], c.name) << c.what;
        // Any byte of 127 or any control byte in the text must have been escaped. Only the final
        // byte, the newline, may be below 0x20.
        EXPECT_EQ(text.find('\x7f'), std::string::npos) << c.what;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            EXPECT_GE(static_cast<unsigned char>(text[i]), 0x20) << c.what;
        }
        const std::string page = run({"--html", name});
        EXPECT_NE(page.find("<h1>Log for " + c.html_call + "</h1>"), std::string::npos) << c.what;
        // The markup case puts "<i>" in the destination, so finding it raw on the page would mean
        // the text was not escaped.
        EXPECT_EQ(page.find("<i>"), std::string::npos) << c.what;
    }
    // The station call ends at its first NUL; an unset stamp is ten NULs, printed blank.
    test_support::write_file(dir / "EMPTY.LOG", "");
    const json unset = json::parse(run({"--json", (dir / "EMPTY.LOG").string()}));
    EXPECT_EQ(unset["station_call"], "");
    EXPECT_EQ(unset["from"]["printed"], "  /  /       ");
    EXPECT_EQ(unset["to"]["raw"], std::string(10, '\0'));
    // A call shorter than six characters comes out as written, with no padding.
    test_support::write_file(dir / "SHORT.LOG", "C9103100800S  AB\r\n");
    EXPECT_EQ(json::parse(run({"--json", (dir / "SHORT.LOG").string()}))["station_call"], "AB");
}

TEST(ReportForms, HostNamesAsUtf8) {
    // Each byte of a sequence that is not UTF-8 (a lone byte above 127, an overlong
    // form, a surrogate, past U+10FFFF, cut short) becomes U+FFFD.
    const std::string bad = "\xef\xbf\xbd";
    // Pairs of host name and expected UTF-8. The first two are already valid, a two-byte and a
    // four-byte sequence, and pass unchanged. In the rest, the number of U+FFFD equals the number
    // of bad bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf\xc3\xa9.log", "caf\xc3\xa9.log"},
        {"\xf0\x9f\x93\xbb", "\xf0\x9f\x93\xbb"},
        {"caf\xe9-\xff.log", "caf" + bad + "-" + bad + ".log"},
        {"\xc0\xaf", bad + bad},
        {"\xed\xa0\x80", bad + bad + bad},
        {"\xf4\x90\x80\x80", bad + bad + bad + bad},
        {"a\xe2\x82", "a" + bad + bad},
    };
    for (const auto& [name, utf8] : cases) EXPECT_EQ(logstat::host_utf8(name), utf8) << name;
}

// ---------------------------------------------------------------------------------
// The built program

class Forms : public ::testing::Test {
protected:
    // Runs the built binary with empty input, in the fixture's temporary folder as working
    // directory, so relative names like "day.log" resolve there.
    test_support::RunResult run_program(const std::vector<std::string>& args) {
        return test_support::run_program(test_support::program_path("logstat"), args, "",
                                         dir_.path());
    }
    test_support::TempDir dir_;
};

// A missing name, a missing file and a folder all print "File not found." and still exit 0 with
// nothing on standard error, for both switches.
TEST_F(Forms, SwitchesAndTheirFailures) {
    test_support::write_file(dir_ / "day.log", test_support::read_file(fixtures + "/day.log"));
    std::filesystem::create_directory(dir_ / "logs");
    for (const char* form : {"--json", "--html"}) {
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{form}, {form, "missing.log"}, {form, "logs"}}) {
            auto result = run_program(args);
            EXPECT_EQ(result.status, 0) << form;
            EXPECT_EQ(result.output, host_text("File not found.\n")) << form << " " << args.size();
            EXPECT_EQ(result.errors, "");
        }
        // Arguments after the log's name are ignored, as ever.
        auto result = run_program({form, "day.log", "more", "-l"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, run_program({form, "day.log"}).output);
        // rfind(prefix, 0) == 0 checks that the output starts with the prefix: the JSON's first
        // key or the page's doctype.
        EXPECT_EQ(result.output.rfind(form == std::string("--json") ? "{\"station_call\":" : "<!DOCTYPE html>", 0), 0u);
    }
    // Any other first argument beginning with "-" is the listing switch.
    const std::string listing = run_program({"-l", "day.log"}).output;
    ASSERT_NE(listing.find("System startup"), std::string::npos);
    // Only the exact strings "--json" and "--html" select a form. Case, suffixes, a trailing space
    // or a single dash all fall back to the listing.
    for (const char* other : {"--JSON", "--jsonx", "--html=1", "-json", "--", "--json "}) {
        EXPECT_EQ(run_program({other, "day.log"}).output, listing) << other;
    }
    // The file named --json is the log when it comes second.
    EXPECT_EQ(run_program({"-l", "--json"}).output, host_text("File not found.\n"));
}

#ifdef __linux__
// Two failures per form: a read error on the log, reported on standard output, and a write error,
// reported on standard error. Both exit with status 1.
TEST_F(Forms, ReadAndWriteErrorsAreTold) {
    test_support::write_file(dir_ / "day.log", test_support::read_file(fixtures + "/day.log"));
    for (const char* form : {"--json", "--html"}) {
        // The process's own memory reads with an I/O error at offset 0, after the open.
        auto result = run_program({form, "/proc/self/mem"});
        EXPECT_EQ(result.status, 1) << form;
        EXPECT_EQ(result.output, "logstat: /proc/self/mem: " + std::string(std::strerror(EIO)) + "\n");
        // The shell passes the program as $0 and the switch as $1, then sends standard output to
        // /dev/full. There every write fails with ENOSPC.
        auto full = test_support::run_program(
            "/bin/sh", {"-c", "exec \"$0\" $1 day.log >/dev/full", test_support::program_path("logstat"), form},
            "", dir_.path());
        EXPECT_EQ(full.status, 1) << form;
        // The message must name the error text for ENOSPC exactly, with nothing else on standard
        // error.
        EXPECT_EQ(full.errors, "logstat: write error: " + std::string(std::strerror(ENOSPC)) + "\n");
    }
}
#endif

}  // namespace
