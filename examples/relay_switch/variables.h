// The example's process variables and their table.
#pragma once

#include <cstdint>

#include "runtime/pvar.h"
#include "runtime/variable_table.h"

extern "C" {

// The relay's switch: toggled by the RELAY button, written to output 0 of the module.
extern PVar Relay_ON;
// Input 0 of the module: the door contact, 1 while closed.
extern PVar Door_CLOSED;
// The counter of input 1 of the module: pulses from a meter.
extern PVar Meter_PULSES;
// 1 while the module does not answer.
extern PVar Module_ERROR;

} // extern "C"

inline constexpr int32_t kVariables = 4;
