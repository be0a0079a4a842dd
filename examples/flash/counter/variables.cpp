#include "examples/flash/counter/variables.h"

#include <array>

extern "C" {

constinit PVar Counter_VALUE = {};
constinit PVar Counter_SETTING = {};
constinit PVar Counter_RECOVERED = {-1, -1, 0, 0, PVAR_PULSE_NONE, PVAR_FLAG_INTERNAL, nullptr};
constinit PVar Counter_SAVE_ERROR = {0, 0, 0, 0, PVAR_PULSE_NONE, PVAR_FLAG_INTERNAL, nullptr};

constinit PVar* __var_table[kVariables] = {};

int32_t __var_count(void) {
    return kVariables;
}

void var_table_init(void) {
    static constexpr std::array<PVar*, kVariables> order = {
        &Counter_VALUE, &Counter_SETTING, &Counter_RECOVERED, &Counter_SAVE_ERROR};
    panel::fillVariableTable(order);
}

} // extern "C"
