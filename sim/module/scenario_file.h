// Module scenario files (JSON), described in docs/protocol.md.
#pragma once

#include <filesystem>
#include <string_view>

#include "sim/base/input_error.h"
#include "sim/module/module_config.h"

namespace panelsim {

// A scenario file (JSON, docs/protocol.md) applied over base. Throws InputError naming the
// file and the offending key.
ModuleConfig loadScenario(const std::filesystem::path& file, ModuleConfig base = {});
ModuleConfig parseScenario(std::string_view json, const std::filesystem::path& file,
                           ModuleConfig base = {});

} // namespace panelsim
