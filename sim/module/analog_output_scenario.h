// Scenario files (JSON, docs/protocol.md) of the analog-output module.
#pragma once

#include <filesystem>
#include <string_view>

#include "sim/module/analog_output_model.h"

namespace panelsim {

// The file applied over base. Throws InputError naming the file and the offending key.
AnalogOutputConfig loadAnalogOutputScenario(const std::filesystem::path& file,
                                            AnalogOutputConfig base = {});
AnalogOutputConfig parseAnalogOutputScenario(std::string_view json,
                                             const std::filesystem::path& file,
                                             AnalogOutputConfig base = {});

} // namespace panelsim
