// The counter's process variables and their table: what --vars, the live view and the summary
// show of it.
#pragma once

#include <cstdint>

#include "runtime/pvar.h"
#include "runtime/variable_table.h"

extern "C" {

// The last value whose save completed.
extern PVar Counter_VALUE;
// The setting saved with it (0 to 3, the backlight 60, 120, 180, 240).
extern PVar Counter_SETTING;
// What start-up read back from the flash; -1 when nothing whole was there.
extern PVar Counter_RECOVERED;
// The last save's flash error (0 when it worked).
extern PVar Counter_SAVE_ERROR;

} // extern "C"

inline constexpr int32_t kVariables = 4;
