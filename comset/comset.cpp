// comset: the port specification checked field by field, the parameter byte, the
// result line and the call that initialises the port.
#include "comset/comset.h"

#include "platform/ascii.h"
#include "platform/help_version.h"
#include "platform/serial_port.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace comset {

namespace {

constexpr int exit_help = 0;

// One message for each Failure, in its order.
// clang-format off
constexpr auto failure_messages = std::to_array<std::string_view>({
    "Wrong number of arguments",
    "No colon after COMn",
    "Port number out of range",
    "Parameters missing",
    "Baud rate not correct",
    "Missing parameter",
    "Missing parameter",
    "Parity not N, E, or O",
    "Missing parameter",
    "Missing parameter",
    "Word length is not 7 or 8",
    "MIssing parameter",
    "Missing parameter",
    "Number of stop bits not 1 or 2",
});
// clang-format on
static_assert(failure_messages.size() ==
                  static_cast<std::size_t>(Failure::stop_bits_not_1_or_2) + 1,
              "one message for each Failure; stop_bits_not_1_or_2 is the last");

// Position i of both rows is speed code i, the BIOS baud-rate code: the first two
// characters of 110, 150, 300, 600, 1200, 2400, 4800 and 9600.
constexpr std::array<char, 8> speed_first = {'1', '1', '3', '6', '1', '2', '4', '9'};
constexpr std::array<char, 8> speed_second = {'1', '5', '0', '0', '2', '4', '8', '6'};

// The parity code is the position of the letter's first occurrence: N 0, O 1, E 3.
constexpr std::array<char, 4> parity_table = {'N', 'O', 'N', 'E'};

// The digits 7 and 8 give word-length codes 2 and 3; codes 0 and 1 (5 and 6 data
// bits) are not offered.
constexpr std::array<char, 2> word_length_table = {'7', '8'};
constexpr unsigned first_word_length_code = 2;

constexpr std::array<char, 2> stop_bit_table = {'1', '2'};

constexpr int highest_port_index = 11;

constexpr std::string_view usage_head =
    "Usage: comset COMn:speed,parity,bits,stops\n"
    "Sets speed (110 to 9600), parity (N, O or E), word length (7 or 8) and stop bits\n"
    "(1 or 2) of serial port n (1 to 12), for example: comset COM1:9600,N,8,1\n";
// Between the two: how this host finds the device for port n.
constexpr std::string_view usage_tail =
    "The exit status is the port's modem status byte, or 1 after an error.\n";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The character at position, or NUL at and past the end of the argument.
char char_at(const ComsetState& state, std::size_t position) {
    return position < state.spec_length ? state.spec[position] : '\0';
}

/// Index of c in table, or -1.
template <std::size_t N>
int find_in(const std::array<char, N>& table, char c) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == c) return static_cast<int>(i);
    }
    return -1;
}

/// Moves from the current field to the start of the next: fails with missing when no
/// comma follows the field, with ends when the argument ends right after the comma.
std::optional<Failure> advance_field(ComsetState& state, Failure missing, Failure ends) {
    while (state.position < state.spec_length && state.spec[state.position] != ',')
        ++state.position;
    if (state.position == state.spec_length) return missing;
    ++state.position;
    if (state.position == state.spec_length) return ends;
    return std::nullopt;
}

std::optional<Failure> parse_port_number(ComsetState& state) {
    std::size_t colon = 0;
    while (colon < state.spec_length && state.spec[colon] != ':') ++colon;
    if (colon == state.spec_length) return Failure::no_colon;
    // The number is read from the argument's own characters only, and its last
    // character must be a digit: a colon that comes first, or a character such as
    // ';' or '/' that would pass as a digit by its code, is refused.
    if (colon == 0 || !is_digit(state.spec[colon - 1])) return Failure::port_out_of_range;
    int number = state.spec[colon - 1] - '0';
    if (colon >= 2 && is_digit(state.spec[colon - 2])) number += 10 * (state.spec[colon - 2] - '0');
    state.port_index = number - 1;
    if (state.port_index < 0 || state.port_index > highest_port_index)
        return Failure::port_out_of_range;
    state.position = colon + 1;
    return std::nullopt;
}

}  // namespace

std::string_view failure_message(Failure failure) {
    return failure_messages[static_cast<std::size_t>(failure)];
}

void upper_case(char* text) {
    for (; *text != '\0'; ++text) *text = platform::ascii_upper(*text);
}

std::optional<Failure> parse_port_spec(ComsetState& state) {
    state.spec_length = std::strlen(state.spec);
    if (auto failure = parse_port_number(state)) return failure;
    if (state.position == state.spec_length) return Failure::parameters_missing;

    // Only the first two characters of the speed count; the rest of the field is skipped.
    const char first = char_at(state, state.position);
    const char second = char_at(state, state.position + 1);
    int speed_code = -1;
    for (std::size_t i = 0; i < speed_first.size() && speed_code < 0; ++i) {
        if (speed_first[i] == first && speed_second[i] == second) speed_code = static_cast<int>(i);
    }
    if (speed_code < 0) return Failure::baud_rate_not_correct;
    state.speed_code = static_cast<unsigned>(speed_code);
    if (auto failure =
            advance_field(state, Failure::speed_comma_missing, Failure::speed_comma_ends))
        return failure;

    const int parity_code = find_in(parity_table, char_at(state, state.position));
    if (parity_code < 0) return Failure::parity_not_n_e_or_o;
    state.parity_code = static_cast<unsigned>(parity_code);
    if (auto failure =
            advance_field(state, Failure::parity_comma_missing, Failure::parity_comma_ends))
        return failure;

    const int word_length = find_in(word_length_table, char_at(state, state.position));
    if (word_length < 0) return Failure::word_length_not_7_or_8;
    state.word_length_code = first_word_length_code + static_cast<unsigned>(word_length);
    if (auto failure = advance_field(state, Failure::word_length_comma_missing,
                                     Failure::word_length_comma_ends))
        return failure;

    // Nothing after the stop-bit character is looked at.
    const int stop_bit_code = find_in(stop_bit_table, char_at(state, state.position));
    if (stop_bit_code < 0) return Failure::stop_bits_not_1_or_2;
    state.stop_bit_code = static_cast<unsigned>(stop_bit_code);

    state.parameter_byte =
        static_cast<std::uint8_t>(state.speed_code * 32 + state.parity_code * 8 +
                                  state.stop_bit_code * 4 + state.word_length_code);
    return std::nullopt;
}

std::string result_line(const ComsetState& state) {
    char line[64];
    std::snprintf(line, sizeof line, "     COM%d:%c%c,%c,%c,%c = %x\n", state.port_index + 1,
                  speed_first[state.speed_code], speed_second[state.speed_code],
                  parity_table[state.parity_code],
                  word_length_table[state.word_length_code - first_word_length_code],
                  stop_bit_table[state.stop_bit_code], static_cast<unsigned>(state.parameter_byte));
    return line;
}

int run_comset(std::span<char*> args, std::ostream& out, const InitialisePort& initialise_port) {
    const std::string usage =
        std::string(usage_head) + std::string(platform::serial_device_rule()) + std::string(usage_tail);
    if (platform::answer_help_or_version(args.size() - 1, args.size() > 1 ? args[1] : "",
                                         "comset", usage, out))
        return exit_help;
    if (args.size() < 2) {
        out << failure_message(Failure::wrong_number_of_arguments) << '\n';
        return exit_failure;
    }

    ComsetState state;
    state.spec = args[1];
    upper_case(state.spec);
    if (auto failure = parse_port_spec(state)) {
        out << failure_message(*failure) << '\n';
        return exit_failure;
    }
    // The setting is shown before the port is touched, whatever the port then does.
    out << result_line(state) << std::flush;

    const platform::SerialPortResult result =
        initialise_port(state.port_index, state.parameter_byte);
    if (!result.failure.empty()) {
        // A port that was not set, or not set in full, is never reported as set.
        out << "comset: COM" << state.port_index + 1 << " (" << result.device
            << "): " << result.failure << '\n';
        return exit_failure;
    }
    return result.modem_status;
}

}  // namespace comset
