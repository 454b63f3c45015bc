// The serial port service's entry point, the same on every host.
#include "platform/serial_port.h"

namespace platform {

SerialPortResult initialise_serial_port(int port_index, std::uint8_t parameter_byte) {
    return initialise_serial_device(serial_device_name(port_index), parameter_byte);
}

}  // namespace platform
