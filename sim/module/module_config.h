// Everything that makes up one analog-input module: the settings every module has, its
// channels and the full scale of its converter codes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/module/channel_source.h"
#include "sim/module/module_answer.h"

namespace panelsim {

struct ModuleConfig : ModuleWireConfig {
    std::array<ChannelSource, protocol::kChannels> channels{};
    // The reading that gives converter code 32767 (and its negative -32767).
    double fullScale = 10.0;
};

} // namespace panelsim
