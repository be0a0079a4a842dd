// The profile as people and tools read it: a table sorted by self cost, and folded stacks
// ("a;b;c count" lines) for flame-graph tools.
#pragma once

#include <ostream>

#include "sim/profile/profiler.h"

namespace panelsim {

void writeProfileTable(const Profile& profile, std::ostream& out);
void writeFoldedStacks(const Profile& profile, std::ostream& out);

} // namespace panelsim
