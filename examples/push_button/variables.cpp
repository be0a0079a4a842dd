#include "examples/push_button/variables.h"

#include <array>

#include "examples/push_button/screens.h"

namespace {

constexpr PVar shown(PVarDisplayProc display, uint8_t flags = 0) {
    return PVar{0, 0, 0, 0, PVAR_PULSE_NONE, flags, display};
}

} // namespace

extern "C" {

constinit PVar Tank_LEVEL = shown(ShowLevel);
constinit PVar Pump_RUN = shown(ShowPump);
constinit PVar Module_ERROR = shown(ShowModule, PVAR_FLAG_INTERNAL);

constinit PVar* __var_table[kVariables] = {};

int32_t __var_count(void) {
    return kVariables;
}

void var_table_init(void) {
    static constexpr std::array<PVar*, kVariables> order = {&Tank_LEVEL, &Pump_RUN, &Module_ERROR};
    panel::fillVariableTable(order);
}

} // extern "C"
