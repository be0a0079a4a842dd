#include "examples/code_reader/variables.h"

#include <array>

#include "examples/code_reader/screens.h"

namespace {

constexpr PVar shown(PVarDisplayProc display, uint8_t flags = 0) {
    return PVar{0, 0, 0, 0, PVAR_PULSE_NONE, flags, display};
}

} // namespace

extern "C" {

constinit PVar Code_COUNT = shown(ShowCount);
constinit PVar Code_REFUSED = shown(ShowRefused);
constinit PVar Reader_ERROR = shown(nullptr, PVAR_FLAG_INTERNAL);
constinit PVar Trigger_PENDING = shown(nullptr, PVAR_FLAG_INTERNAL);

constinit PVar* __var_table[kVariables] = {};

int32_t __var_count(void) {
    return kVariables;
}

void var_table_init(void) {
    static constexpr std::array<PVar*, kVariables> order = {&Code_COUNT, &Code_REFUSED,
                                                            &Reader_ERROR, &Trigger_PENDING};
    panel::fillVariableTable(order);
}

} // extern "C"
