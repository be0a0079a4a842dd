// Serial line settings applied to a terminal device with termios.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/serial/serial_line.h"

namespace panelsim {

// The termios speed constant for a baud rate, or nullopt when the system has none.
std::optional<unsigned> termiosSpeed(std::uint32_t baud);
// Raw mode, no flow control, the settings' baud, parity, data and stop bits. Throws
// SerialError naming what the device refused.
void applyTermios(int fd, const SerialSettings& settings, const char* what);

} // namespace panelsim
