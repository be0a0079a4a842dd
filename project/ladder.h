// The ladder hook of the I/O scan.
#pragma once

#include <cstdint>

extern "C" {

// Runs the project's ladder program; returns 1.
int32_t ladder_main(void);

} // extern "C"
