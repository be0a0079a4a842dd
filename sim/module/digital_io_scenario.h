// Scenario files (JSON, docs/protocol.md) of the digital I/O module.
#pragma once

#include <filesystem>
#include <string_view>

#include "sim/module/digital_io_model.h"

namespace panelsim {

// The file applied over base. Throws InputError naming the file and the offending key.
DigitalIoConfig loadDigitalIoScenario(const std::filesystem::path& file, DigitalIoConfig base = {});
DigitalIoConfig parseDigitalIoScenario(std::string_view json, const std::filesystem::path& file,
                                       DigitalIoConfig base = {});

} // namespace panelsim
