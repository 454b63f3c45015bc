// The parameter byte of the BIOS serial service, read the same way on every host: its
// four settings, the settings a port has, their names for messages, and the modem
// status bits the service returns.
#pragma once

#include <array>
#include <cstdint>

namespace platform::serial {

/// The four settings that a parameter byte asks for, as codes.
struct LineSettings {
    unsigned speed_code;        ///< bits 7-5: 110, 150, 300, 600, 1200, 2400, 4800, 9600 baud
    unsigned parity_code;       ///< bits 4-3: 0 and 2 none, 1 odd, 3 even
    unsigned stop_bit_code;     ///< bit 2: one or two stop bits
    unsigned word_length_code;  ///< bits 1-0: 5 to 8 data bits
};

/// The settings of parameter_byte.
[[nodiscard]] constexpr LineSettings decode(std::uint8_t parameter_byte) {
    return {static_cast<unsigned>(parameter_byte >> 5) & 7u,
            static_cast<unsigned>(parameter_byte >> 3) & 3u,
            static_cast<unsigned>(parameter_byte >> 2) & 1u,
            static_cast<unsigned>(parameter_byte) & 3u};
}

/// Parity as a port has it; other stands for mark, space or anything else that is
/// neither of the three a parameter byte can ask for.
enum class Parity { none, odd, even, other };
/// By parity code: both even codes mean no parity.
constexpr std::array<Parity, 4> parity_of_code = {Parity::none, Parity::odd, Parity::none,
                                                  Parity::even};

/// By speed code, in baud.
constexpr std::array<unsigned, 8> speed_baud = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

/// The four settings as a port has them, read back after they were applied.
struct PortSettings {
    unsigned speed = 0;  ///< in baud; 0 where input and output speeds differ
    unsigned data_bits = 0;
    Parity parity = Parity::other;
    unsigned stop_bits = 0;  ///< 1 or 2; 0 for any other number (1.5)
};

// Names of the settings, for a message on what a port did not take.
constexpr std::array<const char*, 8> speed_names = {"110",  "150",  "300",  "600",
                                                    "1200", "2400", "4800", "9600"};
constexpr std::array<const char*, 4> word_length_names = {"5 data bits", "6 data bits",
                                                          "7 data bits", "8 data bits"};
/// By Parity, for the three a parameter byte can ask for.
constexpr std::array<const char*, 3> parity_names = {"no parity", "odd parity", "even parity"};
constexpr std::array<const char*, 2> stop_bit_names = {"1 stop bit", "2 stop bits"};

// Modem status bits as the BIOS reports them, from the modem lines.
constexpr std::uint8_t modem_dcd = 0x80;
constexpr std::uint8_t modem_ri = 0x40;
constexpr std::uint8_t modem_dsr = 0x20;
constexpr std::uint8_t modem_cts = 0x10;

}  // namespace platform::serial
