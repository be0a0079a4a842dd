// The tests' own application on the runtime: three variables in a table of three, which is
// not the first project's length.
#pragma once

#include <array>

#include "runtime/pvar.h"
#include "runtime/variable_table.h"

namespace runtime_test {

inline constexpr int32_t kEntries = 3;
extern PVar first, second, third;
std::array<PVar*, kEntries> variables();
// Puts the variables, the table and its gate back as they were loaded.
void resetApplication();

} // namespace runtime_test
