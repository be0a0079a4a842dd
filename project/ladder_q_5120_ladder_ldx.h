// The project's ladder program.
#pragma once

#include <cstdint>

extern "C" {

// This project has no ladder logic: it does nothing and returns 0.
int32_t ladder_q_5120_ladder_ldx(void);

} // extern "C"
