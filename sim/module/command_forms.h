// The command-line forms of the module's settings (aimodsim, panelsim --ai / --fault, the
// live view). Mistakes throw InputError with one line that quotes the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/base/input_error.h"
#include "sim/module/module_fault.h"

namespace panelsim {

struct ChannelAssignment {
    std::size_t channel = 0;
    double value = 0.0;
};
// Messages name the option the text came with (a port's wiring names its own).
// "K=VALUE": K in 0..7, VALUE a decimal number, nan, inf or -inf.
ChannelAssignment parseChannelAssignment(std::string_view text, std::string_view option = "--ai");
// A module address: decimal 0..255 or hex 0x00..0xFF ("010" is ten, not octal).
std::uint8_t parseModuleAddress(std::string_view text, std::string_view option = "--address");
// "KIND", "KIND@T1" (from T1 on) or "KIND@T1-T2" (T1 inclusive to T2 exclusive), times of
// virtual time as parseTimeText takes them ("late@250ms-1").
ScheduledFault parseFaultOption(std::string_view text, std::string_view option = "--fault");

} // namespace panelsim
