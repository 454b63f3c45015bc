// The one host call beneath the serial port service of serial_port.h, implemented in
// each host's serial_port_*.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/serial_settings.h"

namespace platform::serial {

/// What programming a port came to.
struct ProgrammedPort {
    PortSettings now;               ///< the settings read back after they were applied
    std::uint8_t modem_status = 0;  ///< DCD 0x80, RI 0x40, DSR 0x20, CTS 0x10
    std::string failure;            ///< why the port could not be opened or programmed
};

/// Opens device, sets speed, parity, stop bits and word length as wanted, changing no
/// other setting, and reads the four back.
[[nodiscard]] ProgrammedPort program_port(const std::string& device, const LineSettings& wanted);

}  // namespace platform::serial
