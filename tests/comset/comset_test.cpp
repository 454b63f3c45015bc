// comset: port specifications against a serial service that records what it was asked.
#include "comset/comset.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

/// What the recording serial service was asked.
struct Call {
    int port_index;
    int parameter_byte;
    std::string printed_before;  ///< the output as it stood when the port was called
};

/// The result of one in-process run.
struct InProcessRun {
    std::string output;
    int status;
    std::vector<Call> calls;
    std::string argument_after;  ///< the port specification as the run left it
};

// DCD, DSR and CTS together (0x80|0x20|0x10). Because a successful run returns this as its status,
// it is told apart from 0 and 1.
constexpr std::uint8_t recorded_modem_status = 0xb0;

InProcessRun run(const std::vector<std::string>& arguments, platform::SerialPortResult reply = {}) {
    // Each argument is copied into its own NUL-terminated mutable buffer, because run_comset
    // upper-cases the argument in place. Pointers are taken only after storage is complete.
    std::vector<std::vector<char>> storage;
    // std::begin and std::end of a string literal include its terminating NUL.
    storage.emplace_back(std::begin("comset"), std::end("comset"));
    for (const auto& a : arguments) {
        storage.emplace_back(a.begin(), a.end());
        storage.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());

    InProcessRun result;
    std::ostringstream out;
    // A reply that carries a failure reports no modem status, so the run's status then comes from
    // the failure, not the lines.
    reply.modem_status = reply.failure.empty() ? recorded_modem_status : 0;
    comset::InitialisePort recorder = [&](int port_index, std::uint8_t parameter_byte) {
        // The output is recorded at the moment of the call, to show what had been printed before
        // the port was touched.
        result.calls.push_back({port_index, parameter_byte, out.str()});
        return reply;
    };
    result.status = comset::run_comset(argv, out, recorder);
    result.output = out.str();
    // Read back after the run to show the in-place change to the argument.
    if (argv.size() > 1) result.argument_after = argv[1];
    return result;
}

struct Case {
    const char* spec;
    const char* output;
    int port_index;  ///< -1 when the port must not be called
    int parameter_byte;
};

constexpr int not_called = -1;

// Speed is matched by its first two digits, so 1100 passes as 110 baud. Only the first character
// of the parity and stop fields counts, so NONE, EVEN and ODD work and 12 reads as 1, and any
// later fields are ignored. The port number is taken from the one or two characters before the
// first colon: COM101 gives 01, then port 1 and index 0. A number outside 1 to 12 fails before any
// other check.
const Case cases[] = {
    // Settings and the parameter byte.
    {"com1:9600,n,8,1", "     COM1:96,N,8,1 = e3\n", 0, 0xe3},
    {"COM2:1200,E,7,2", "     COM2:12,E,7,2 = 9e\n", 1, 0x9e},
    {"COM1:110,O,7,1", "     COM1:11,O,7,1 = a\n", 0, 0x0a},
    {"COM3:300,N,8,2", "     COM3:30,N,8,2 = 47\n", 2, 0x47},
    {"COM4:150,N,8,1", "     COM4:15,N,8,1 = 23\n", 3, 0x23},
    {"COM5:600,N,8,1", "     COM5:60,N,8,1 = 63\n", 4, 0x63},
    {"COM6:2400,N,8,1", "     COM6:24,N,8,1 = a3\n", 5, 0xa3},
    {"com7:4800,o,7,2", "     COM7:48,O,7,2 = ce\n", 6, 0xce},
    {"COM1:1100,N,8,1", "     COM1:11,N,8,1 = 3\n", 0, 0x03},
    {"COM1:9600,NONE,8,1", "     COM1:96,N,8,1 = e3\n", 0, 0xe3},
    {"COM1:9600,EVEN,8,1", "     COM1:96,E,8,1 = fb\n", 0, 0xfb},
    {"COM1:9600,ODD,8,1", "     COM1:96,O,8,1 = eb\n", 0, 0xeb},
    {"COM1:9600,N,8,1,X", "     COM1:96,N,8,1 = e3\n", 0, 0xe3},
    {"COM1:9600,N,8,12", "     COM1:96,N,8,1 = e3\n", 0, 0xe3},
    // Port numbers: the last one or two characters before the first colon.
    {"COM12:9600,N,8,1", "     COM12:96,N,8,1 = e3\n", 11, 0xe3},
    {"COM10:9600,N,8,1", "     COM10:96,N,8,1 = e3\n", 9, 0xe3},
    {"COM01:9600,N,8,1", "     COM1:96,N,8,1 = e3\n", 0, 0xe3},
    {"COM101:9600,N,8,1", "     COM1:96,N,8,1 = e3\n", 0, 0xe3},
    {"X3:9600,N,8,1", "     COM3:96,N,8,1 = e3\n", 2, 0xe3},
    {"3:9600,N,8,1", "     COM3:96,N,8,1 = e3\n", 2, 0xe3},
    {"COM1:9600,N,8,1:2", "     COM1:96,N,8,1 = e3\n", 0, 0xe3},
    {"COM0:9600,N,8,1", "Port number out of range\n", not_called, 0},
    {"COM13:9600,N,8,1", "Port number out of range\n", not_called, 0},
    {"COM:9600,N,8,1", "Port number out of range\n", not_called, 0},
    {"COMX:9600,N,8,1", "Port number out of range\n", not_called, 0},
    // Nothing before the colon, and characters that would pass as digits by their code.
    {":9600,N,8,1", "Port number out of range\n", not_called, 0},
    {":", "Port number out of range\n", not_called, 0},
    {"COM;:9600,N,8,1", "Port number out of range\n", not_called, 0},
    {"COM0<:9600,N,8,1", "Port number out of range\n", not_called, 0},
    {"COM1/:9600,N,8,1", "Port number out of range\n", not_called, 0},
    // Each check with its own message, in order.
    {"COM1", "No colon after COMn\n", not_called, 0},
    {"", "No colon after COMn\n", not_called, 0},
    {"COM1:", "Parameters missing\n", not_called, 0},
    {"COM1:19200,N,8,1", "Baud rate not correct\n", not_called, 0},
    {"COM1:9,N,8,1", "Baud rate not correct\n", not_called, 0},
    {"COM1:9", "Baud rate not correct\n", not_called, 0},
    {"COM1:,N,8,1", "Baud rate not correct\n", not_called, 0},
    {"COM1:9600", "Missing parameter\n", not_called, 0},
    {"COM1:9600,", "Missing parameter\n", not_called, 0},
    {"COM1:9600,,8,1", "Parity not N, E, or O\n", not_called, 0},
    {"COM1:9600,X,8,1", "Parity not N, E, or O\n", not_called, 0},
    {"COM1:9600,N", "Missing parameter\n", not_called, 0},
    {"COM1:9600,N,", "Missing parameter\n", not_called, 0},
    {"COM1:9600,N,6,1", "Word length is not 7 or 8\n", not_called, 0},
    {"COM1:9600,N,,1", "Word length is not 7 or 8\n", not_called, 0},
    {"COM1:9600,N,8", "MIssing parameter\n", not_called, 0},
    {"COM1:9600,N,8,", "Missing parameter\n", not_called, 0},
    {"COM1:9600,N,8,3", "Number of stop bits not 1 or 2\n", not_called, 0},
    {"COM1:9600,N,8,,1", "Number of stop bits not 1 or 2\n", not_called, 0},
    {"COM0:19200", "Port number out of range\n", not_called, 0},
    {"COM1:19200", "Baud rate not correct\n", not_called, 0},
};

TEST(Comset, ChecksPortSpecifications) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const InProcessRun r = run({c.spec});
        EXPECT_EQ(r.output, c.output);
        if (c.port_index == not_called) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.calls.empty());
        } else {
            // A run that reaches the port returns the reply's modem status.
            EXPECT_EQ(r.status, recorded_modem_status);
            ASSERT_EQ(r.calls.size(), 1u);
            EXPECT_EQ(r.calls[0].port_index, c.port_index);
            EXPECT_EQ(r.calls[0].parameter_byte, c.parameter_byte);
        }
    }
}

TEST(Comset, UpperCasesTheArgumentInPlace) {
    // Only ASCII letters are upper-cased; the byte 0xe9 passes through unchanged while x becomes
    // X.
    const InProcessRun r = run({"com1:9600,none,8,1 \xe9x"});
    EXPECT_EQ(r.argument_after, "COM1:9600,NONE,8,1 \xe9X");
    EXPECT_EQ(r.output, "     COM1:96,N,8,1 = e3\n");
}

TEST(Comset, PrintsTheSettingBeforeCallingThePort) {
    const InProcessRun r = run({"COM2:1200,E,7,2"});
    ASSERT_EQ(r.calls.size(), 1u);
    // The result line is already in the output when the port is called.
    EXPECT_EQ(r.calls[0].printed_before, "     COM2:12,E,7,2 = 9e\n");
}

TEST(Comset, ReadsOnlyTheFirstArgument) {
    const InProcessRun none = run({});
    EXPECT_EQ(none.output, "Wrong number of arguments\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.calls.empty());

    // The second specification is ignored, and exactly one call is made, for COM1.
    const InProcessRun more = run({"COM1:9600,N,8,1", "COM2:1200,E,7,2"});
    EXPECT_EQ(more.output, "     COM1:96,N,8,1 = e3\n");
    ASSERT_EQ(more.calls.size(), 1u);
    EXPECT_EQ(more.calls[0].port_index, 0);
}

TEST(Comset, HelpAndVersionOnlyAlone) {
    const InProcessRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: comset COMn:speed,parity,bits,stops"), std::string::npos);
    // The help names the ports as this host finds them.
#ifdef _WIN32
    EXPECT_NE(help.output.find("Windows port COMn (\\\\.\\COMn)"), std::string::npos);
    EXPECT_EQ(help.output.find("/dev/"), std::string::npos);
#else
    EXPECT_NE(help.output.find("variable COMn, else it is /dev/ttyS(n-1)"), std::string::npos);
#endif
    EXPECT_TRUE(help.calls.empty());

    const InProcessRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version text comes from the build's BBS_TOOLS_VERSION macro.
    EXPECT_EQ(version.output, std::string("comset ") + BBS_TOOLS_VERSION + "\n");

    // With anything after it, or spelt otherwise, it is a port specification.
    EXPECT_EQ(run({"--help", "x"}).output, "No colon after COMn\n");
    EXPECT_EQ(run({"-h"}).output, "No colon after COMn\n");
    EXPECT_EQ(run({"--HELP"}).output, "No colon after COMn\n");
}

TEST(Comset, ReportsAPortThatWasNotSetInFull) {
    platform::SerialPortResult refused;
    refused.device = "/dev/pts/9";
    refused.failure = "did not take 7 data bits, even parity";
    // 300 is 0x40, E is 0x18, one stop bit is 0 and 7 bits is 2, giving 0x5a. The failure text is
    // reported with the port name and device, and the status becomes 1.
    const InProcessRun r = run({"COM3:300,E,7,1"}, refused);
    EXPECT_EQ(r.output,
              "     COM3:30,E,7,1 = 5a\n"
              "comset: COM3 (/dev/pts/9): did not take 7 data bits, even parity\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
