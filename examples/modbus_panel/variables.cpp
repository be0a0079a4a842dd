#include "examples/modbus_panel/variables.h"

#include <array>

#include "examples/modbus_panel/screens.h"

namespace {

constexpr PVar shown(PVarDisplayProc display, uint8_t flags = 0, int32_t value = 0) {
    return PVar{value, value, 0, 0, PVAR_PULSE_NONE, flags, display};
}

// Slave_STATUS before the first read: no result of a call, so that the first one is a change.
constexpr int32_t kNotYetRead = 0x7FFFFFFF;

} // namespace

extern "C" {

constinit PVar Tank_LEVEL = shown(ShowReading);
constinit PVar Tank_TEMPERATURE = shown(ShowReading);
constinit PVar Tank_FLOW = shown(ShowReading);
constinit PVar Tank_PRESSURE = shown(ShowReading);
constinit PVar Tank_SETPOINT = shown(ShowSetpoint);
constinit PVar Slave_STATUS = shown(ShowStatus, PVAR_FLAG_INTERNAL, kNotYetRead);
constinit PVar Slave_ERROR = shown(nullptr, PVAR_FLAG_INTERNAL);

constinit PVar* __var_table[kVariables] = {};

int32_t __var_count(void) {
    return kVariables;
}

void var_table_init(void) {
    static constexpr std::array<PVar*, kVariables> order = {
        &Tank_LEVEL,    &Tank_TEMPERATURE, &Tank_FLOW,  &Tank_PRESSURE,
        &Tank_SETPOINT, &Slave_STATUS,     &Slave_ERROR};
    panel::fillVariableTable(order);
}

} // extern "C"
