// Everything that makes up one module: address, checksum mode, channels and faults.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/module/channel_source.h"
#include "sim/module/module_fault.h"

namespace panelsim {

struct ModuleConfig {
    // The longest delay of a late reply a scenario may ask for: an hour.
    static constexpr std::uint64_t kMaxLateDelayMicroseconds = 3'600'000'000;

    std::uint8_t address = 1;
    bool checksum = false;
    std::array<ChannelSource, protocol::kChannels> channels{};
    std::vector<ScheduledFault> faults;
    // How long a "late" reply waits on a wall-clock line (pty, device); the built-in line
    // always delivers it after the panel's time-out.
    std::uint64_t lateDelayMicroseconds = 1'000'000;
};

} // namespace panelsim
