// The parameter byte of the BIOS serial service, read the same way on every host: its
// four settings, their names for messages, and the status bits the service returns.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::serial {

/// The four settings that a parameter byte asks for, as codes.
struct LineSettings {
    unsigned speed_code;        ///< bits 7-5: 110, 150, 300, 600, 1200, 2400, 4800, 9600 baud
    unsigned parity_code;       ///< bits 4-3: 0 and 2 none, 1 odd, 3 even
    unsigned stop_bit_code;     ///< bit 2: one or two stop bits
    unsigned word_length_code;  ///< bits 1-0: 5 to 8 data bits
};

/// The settings of parameter_byte.
constexpr LineSettings decode(std::uint8_t parameter_byte) {
    return {static_cast<unsigned>(parameter_byte >> 5) & 7u,
            static_cast<unsigned>(parameter_byte >> 3) & 3u,
            static_cast<unsigned>(parameter_byte >> 2) & 1u,
            static_cast<unsigned>(parameter_byte) & 3u};
}

enum class Parity { none, odd, even };
/// By parity code: both even codes mean no parity.
constexpr std::array<Parity, 4> parity_of_code = {Parity::none, Parity::odd, Parity::none,
                                                  Parity::even};

// Names of the settings, for a message on what a port did not take.
constexpr std::array<const char*, 8> speed_names = {"110",  "150",  "300",  "600",
                                                    "1200", "2400", "4800", "9600"};
constexpr std::array<const char*, 4> word_length_names = {"5 data bits", "6 data bits",
                                                          "7 data bits", "8 data bits"};
/// By Parity.
constexpr std::array<const char*, 3> parity_names = {"no parity", "odd parity", "even parity"};
constexpr std::array<const char*, 2> stop_bit_names = {"1 stop bit", "2 stop bits"};

// Modem status bits as the BIOS reports them, from the modem lines.
constexpr std::uint8_t modem_dcd = 0x80;
constexpr std::uint8_t modem_ri = 0x40;
constexpr std::uint8_t modem_dsr = 0x20;
constexpr std::uint8_t modem_cts = 0x10;
// Line status bits: transmit holding register empty, transmitter empty.
constexpr std::uint8_t line_transmitter_empty = 0x60;

/// The names of the settings a port did not take, joined ("7 data bits, even parity").
inline std::string join_names(const std::vector<const char*>& names) {
    std::string text;
    for (const char* name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace platform::serial
