// The example's process variables and their table.
#pragma once

#include <cstdint>

#include "runtime/pvar.h"
#include "runtime/variable_table.h"

extern "C" {

// The tank level: channel 0 of the remote module, as an integer.
extern PVar Tank_LEVEL;
// The pump's switch: toggled by the PUMP button.
extern PVar Pump_RUN;
// 1 while the module does not answer.
extern PVar Module_ERROR;

} // extern "C"

inline constexpr int32_t kVariables = 3;
