// The serial port service, the same on every host: what the port took compared with
// what the parameter byte asked for.
#include "platform/serial_port.h"

#include <vector>

#include "platform/serial_port_host.h"
#include "platform/serial_settings.h"

namespace platform {

namespace {

using namespace serial;

/// The settings that the port did not take, in words ("7 data bits, even parity");
/// empty when it took them all.
std::string settings_not_taken(const PortSettings& now, const LineSettings& wanted) {
    std::vector<const char*> missed;
    if (now.speed != speed_baud[wanted.speed_code])
        missed.push_back(speed_names[wanted.speed_code]);
    if (now.data_bits != 5 + wanted.word_length_code)
        missed.push_back(word_length_names[wanted.word_length_code]);
    const Parity parity = parity_of_code[wanted.parity_code];
    if (now.parity != parity) missed.push_back(parity_names[static_cast<int>(parity)]);
    if (now.stop_bits != 1 + wanted.stop_bit_code)
        missed.push_back(stop_bit_names[wanted.stop_bit_code]);
    std::string text;
    for (const char* name : missed) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

SerialPortResult initialise_serial_device(const std::string& device, std::uint8_t parameter_byte) {
    SerialPortResult result;
    result.device = device;
    const LineSettings wanted = decode(parameter_byte);
    const ProgrammedPort port = program_port(device, wanted);
    if (!port.failure.empty()) {
        result.failure = port.failure;
        return result;
    }
    // A port may take only part of the settings and still report success.
    const std::string missed = settings_not_taken(port.now, wanted);
    if (!missed.empty()) result.failure = "did not take " + missed;
    result.modem_status = port.modem_status;
    return result;
}

SerialPortResult initialise_serial_port(int port_index, std::uint8_t parameter_byte) {
    return initialise_serial_device(serial_device_name(port_index), parameter_byte);
}

}  // namespace platform
