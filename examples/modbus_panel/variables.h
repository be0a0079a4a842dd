// The example's process variables and their table.
#pragma once

#include <cstdint>

#include "runtime/pvar.h"
#include "runtime/variable_table.h"

extern "C" {

// Holding registers 0 to 3 of the slave on COM2.
extern PVar Tank_LEVEL;
extern PVar Tank_TEMPERATURE;
extern PVar Tank_FLOW;
extern PVar Tank_PRESSURE;
// The setpoint the panel writes to the slave's holding register 10: from the SET button, or
// from the SCADA master through the panel's holding register 0.
extern PVar Tank_SETPOINT;
// The last read's result: 0, the slave's exception code, or a failure (platform/mbrtu.h).
extern PVar Slave_STATUS;
// 1 while the last read failed.
extern PVar Slave_ERROR;

} // extern "C"

inline constexpr int32_t kVariables = 7;
