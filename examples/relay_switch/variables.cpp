#include "examples/relay_switch/variables.h"

#include <array>

#include "examples/relay_switch/screens.h"

namespace {

constexpr PVar shown(PVarDisplayProc display, uint8_t flags = 0) {
    return PVar{0, 0, 0, 0, PVAR_PULSE_NONE, flags, display};
}

} // namespace

extern "C" {

constinit PVar Relay_ON = shown(ShowRelay);
constinit PVar Door_CLOSED = shown(ShowDoor);
constinit PVar Meter_PULSES = shown(ShowPulses);
constinit PVar Module_ERROR = shown(ShowModule, PVAR_FLAG_INTERNAL);

constinit PVar* __var_table[kVariables] = {};

int32_t __var_count(void) {
    return kVariables;
}

void var_table_init(void) {
    static constexpr std::array<PVar*, kVariables> order = {&Relay_ON, &Door_CLOSED, &Meter_PULSES,
                                                            &Module_ERROR};
    panel::fillVariableTable(order);
}

} // extern "C"
