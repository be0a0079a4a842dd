// The project's process variables, the table the output scan walks, and the binding hook.
#pragma once

#include <cstdint>

#include "runtime/pvar.h"
#include "runtime/variable_table.h"

extern "C" {

// Readings of the remote module's eight analog inputs.
extern PVar Dev_Q_5120_1_AI0;
extern PVar Dev_Q_5120_1_AI1;
extern PVar Dev_Q_5120_1_AI2;
extern PVar Dev_Q_5120_1_AI3;
extern PVar Dev_Q_5120_1_AI4;
extern PVar Dev_Q_5120_1_AI5;
extern PVar Dev_Q_5120_1_AI6;
extern PVar Dev_Q_5120_1_AI7;
// The module's panel-internal switches and its error state.
extern PVar Dev_Q_5120_1_ENABLE_AI;
extern PVar Dev_Q_5120_1_R_ACTION;
extern PVar Dev_Q_5120_1_W_ACTION;
extern PVar Dev_Q_5120_1_ERROR;
extern PVar Dev_Q_5120_1_ENABLE_DEVICE;
// Stands for a tag that names no variable; not in the table.
extern PVar __UNDEFINED__;

// The length of __var_table (declared in runtime/variable_table.h), null until var_table_init
// fills it.
inline constexpr int32_t kVarTableLength = 13;

void passDataThruBindingOnChange(void);

} // extern "C"
