// comset's entry point: the command line and standard output to the run function,
// the host's serial port service for the port.
#include <iostream>
#include <span>

#include "comset/comset.h"
#include "platform/serial_port.h"
#include "platform/standard_output.h"

int main(int argc, char* argv[]) {
    platform::StandardOutput out;
    int status = comset::run_comset(std::span<char*>(argv, static_cast<std::size_t>(argc)),
                                    out.stream(), platform::initialise_serial_port);
    // The modem status byte would hide a result line that was lost.
    if (!out.finish("comset", std::cerr)) status = comset::exit_failure;
    return status;
}
