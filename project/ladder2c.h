// The output scan over the process-variable table, and the input hook.
#pragma once

#include <cstdint>

extern "C" {

// Snapshot, display of changed variables, pulse writes. Ignores its argument; returns 0.
int32_t default_output(int32_t unused);
// Nothing to do in this project. Ignores its argument; returns 0.
int32_t default_input(int32_t unused);

} // extern "C"
