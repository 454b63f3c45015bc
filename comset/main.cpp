// comset's entry point: the command line and standard output to the run function,
// the host's serial port service for the port.
#include <iostream>
#include <span>

#include "comset/comset.h"
#include "platform/serial_port.h"

int main(int argc, char* argv[]) {
    return comset::run_comset(std::span<char*>(argv, static_cast<std::size_t>(argc)), std::cout,
                              platform::initialise_serial_port);
}
