// The serial port service that stands in for the BIOS's: it initialises a port from
// the parameter byte (speed, parity, stop bits, word length) and reports its status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

/// What initialising a port returns: the modem status byte the BIOS gives back, and,
/// where the host could not do all that was asked, why.
struct SerialPortResult {
    std::uint8_t modem_status = 0;  ///< DCD 0x80, RI 0x40, DSR 0x20, CTS 0x10
    std::string device;             ///< the device that stands for the port
    std::string failure;            ///< empty when the port took every setting
};

/// The device that stands for port index port_index (0 for COM1). On POSIX: the value
/// of the environment variable COM<port_index + 1> when it is set, else
/// /dev/ttyS<port_index>. On Windows: the port itself, \\.\COM<port_index + 1>.
[[nodiscard]] std::string serial_device_name(int port_index);

/// How this host finds the device for port n, in one line for a usage text.
[[nodiscard]] std::string_view serial_device_rule();

/// Sets speed, parity, stop bits and word length of device from parameter_byte, laid
/// out as the BIOS has it (bits 7-5 speed code, 4-3 parity, 2 stop bits, 1-0 word
/// length), and changes nothing else. The settings are read back after they are
/// applied; failure names what could not be done or which settings were not taken.
[[nodiscard]] SerialPortResult initialise_serial_device(const std::string& device,
                                                        std::uint8_t parameter_byte);

/// The BIOS's initialise-port function on this host: initialise_serial_device on the
/// device that serial_device_name gives for port_index.
[[nodiscard]] SerialPortResult initialise_serial_port(int port_index, std::uint8_t parameter_byte);

}  // namespace platform
