// Reads a scenario file (YAML): every step known, every field of its type and in range, none
// missing, checked before anything runs. InputError "FILE:LINE: what is wrong" otherwise.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sim/scenario/scenario.h"

namespace panelsim::scenario {

// The most a scenario file may hold: bytes and steps.
inline constexpr std::size_t kMostFileBytes = 1 << 20;
inline constexpr std::size_t kMostSteps = 10'000;

// The text of a file named `file` (for messages). A golden's path is kept as written.
Scenario readScenarioText(std::string_view text, const std::string& file);
// The file itself: a regular file of at most kMostFileBytes.
Scenario readScenarioFile(const std::filesystem::path& file);

} // namespace panelsim::scenario
