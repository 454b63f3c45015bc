// Fuzz target: comset's check of an arbitrary port specification, with a serial
// service that only records what it was asked; no port is ever touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "comset/comset.h"

namespace {

constexpr std::uint8_t reported_modem_status = 0xb0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A command-line argument ends at its first NUL.
    std::vector<char> spec(data, data + size);
    spec.push_back('\0');
    char program[] = "comset";
    char* argv[] = {program, spec.data()};

    int calls = 0;
    int asked_port = -1;
    comset::InitialisePort recorder = [&](int port_index, std::uint8_t) {
        ++calls;
        asked_port = port_index;
        platform::SerialPortResult result;
        result.modem_status = reported_modem_status;
        return result;
    };
    std::ostringstream out;
    const int status = comset::run_comset(argv, out, recorder);
    const std::string printed = out.str();

    if (calls > 1) abort();
    if (calls == 1) {
        // Set only after every check passed, on COM1 to COM12, its setting shown first.
        if (asked_port < 0 || asked_port > 11) abort();
        if (status != reported_modem_status) abort();
        if (printed.rfind("     COM", 0) != 0) abort();
    } else {
        const std::string argument(spec.data());
        if (argument == "--help" || argument == "--version") {
            if (status != 0) abort();
        } else {
            // Refused with exactly one of the failure messages.
            if (status != 1) abort();
            bool known = false;
            for (int f = 0; f <= static_cast<int>(comset::Failure::stop_bits_not_1_or_2); ++f) {
                const auto message = comset::failure_message(static_cast<comset::Failure>(f));
                known = known || printed == std::string(message) + "\n";
            }
            if (!known) abort();
        }
    }
    return 0;
}
