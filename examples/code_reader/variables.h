// The example's process variables and their table.
#pragma once

#include <cstdint>

#include "runtime/pvar.h"
#include "runtime/variable_table.h"

extern "C" {

// Codes read and acknowledged.
extern PVar Code_COUNT;
// Frames from the reader that were not good codes (too long, damaged), each answered NAK.
extern PVar Code_REFUSED;
// 1 after a scan whose trigger the line did not take.
extern PVar Reader_ERROR;
// Set by the TRIGGER button; the next I/O scan sends the reader its trigger.
extern PVar Trigger_PENDING;

} // extern "C"

inline constexpr int32_t kVariables = 4;
