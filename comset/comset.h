// comset: checks a port specification such as COM1:9600,N,8,1, packs it into the
// serial service's parameter byte and initialises the port with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "platform/serial_port.h"

namespace comset {

/// The exit status after any failure; a port that was set gives its modem status byte.
inline constexpr int exit_failure = 1;

/// The serial service's initialise-port function: takes the port index (0 for COM1)
/// and the parameter byte, programs the port and returns its status.
using InitialisePort =
    std::function<platform::SerialPortResult(int port_index, std::uint8_t parameter_byte)>;

/// Every way a port specification can be refused, in the order of the checks.
enum class Failure {
    wrong_number_of_arguments,
    no_colon,
    port_out_of_range,
    parameters_missing,
    baud_rate_not_correct,
    speed_comma_missing,
    speed_comma_ends,
    parity_not_n_e_or_o,
    parity_comma_missing,
    parity_comma_ends,
    word_length_not_7_or_8,
    word_length_comma_missing,
    word_length_comma_ends,
    stop_bits_not_1_or_2,
};

/// The message printed for failure.
std::string_view failure_message(Failure failure);

/// One run's state: the upper-cased specification, the position in it, and the port
/// index and codes found up to that point.
struct ComsetState {
    char* spec = nullptr;  ///< the argument itself, upper-cased in place
    std::size_t spec_length = 0;
    std::size_t position = 0;
    int port_index = 0;
    unsigned speed_code = 0;
    unsigned parity_code = 0;
    unsigned word_length_code = 0;
    unsigned stop_bit_code = 0;
    std::uint8_t parameter_byte = 0;
};

/// Replaces every letter a to z of the NUL-terminated text by its capital, in place.
void upper_case(char* text);

/// Checks the upper-cased specification in state.spec field by field, filling the port
/// index, the four codes and the parameter byte. Returns the first check that failed,
/// or nothing when every check passed.
std::optional<Failure> parse_port_spec(ComsetState& state);

/// The result line for a checked specification, "     COM1:96,N,8,1 = e3" and its line end.
std::string result_line(const ComsetState& state);

/// Runs comset on args (args[0] the program name, args[1] the port specification,
/// which is upper-cased in place), writing every message to out and handing the
/// parameter byte to initialise_port. Returns the exit status: the modem status
/// byte when the port was set, 1 after any failure.
int run_comset(std::span<char*> args, std::ostream& out, const InitialisePort& initialise_port);

}  // namespace comset
