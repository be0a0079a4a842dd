// The faults the module can be told to simulate, and when.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panelsim {

// What the module can be told to do wrong (the board's FaultKind is about guest CPU faults).
enum class ModuleFault { Silence, Late, Garbage, Truncated, WrongAddress, BadChecksum };

// Names as typed on the command line: silence, late, garbage, truncated, wrong-address,
// bad-checksum.
std::string_view faultName(ModuleFault kind);
std::optional<ModuleFault> faultFromName(std::string_view name);
// "silence, late, ...": every name, in that order, for messages about an unknown one.
std::string faultNameList();

// A fault active from fromMicroseconds (inclusive) to untilMicroseconds (exclusive; none
// means for ever).
struct ScheduledFault {
    ModuleFault kind = ModuleFault::Silence;
    std::uint64_t fromMicroseconds = 0;
    std::optional<std::uint64_t> untilMicroseconds;

    bool activeAt(std::uint64_t nowMicroseconds) const;
};

} // namespace panelsim
