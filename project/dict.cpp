#include "project/dict.h"

#include <array>

namespace {

constexpr PVar deviceData() {
    return PVar{0, 0, 0, 0, PVAR_PULSE_NONE, 0, nullptr};
}

constexpr PVar internal(int32_t value) {
    return PVar{value, 0, 0, 0, PVAR_PULSE_NONE, PVAR_FLAG_INTERNAL, nullptr};
}

} // namespace

// Process variables are initialised data of the project, like the widget records, also those
// whose initial value is all zero (which the compiler would otherwise put with the cleared data).
#define PANEL_INITIALISED_DATA(name) __attribute__((section(".data." #name)))

extern "C" {

PANEL_INITIALISED_DATA(Dev_Q_5120_1_AI0) constinit PVar Dev_Q_5120_1_AI0 = deviceData();
PANEL_INITIALISED_DATA(Dev_Q_5120_1_AI1) constinit PVar Dev_Q_5120_1_AI1 = deviceData();
PANEL_INITIALISED_DATA(Dev_Q_5120_1_AI2) constinit PVar Dev_Q_5120_1_AI2 = deviceData();
PANEL_INITIALISED_DATA(Dev_Q_5120_1_AI3) constinit PVar Dev_Q_5120_1_AI3 = deviceData();
PANEL_INITIALISED_DATA(Dev_Q_5120_1_AI4) constinit PVar Dev_Q_5120_1_AI4 = deviceData();
PANEL_INITIALISED_DATA(Dev_Q_5120_1_AI5) constinit PVar Dev_Q_5120_1_AI5 = deviceData();
PANEL_INITIALISED_DATA(Dev_Q_5120_1_AI6) constinit PVar Dev_Q_5120_1_AI6 = deviceData();
PANEL_INITIALISED_DATA(Dev_Q_5120_1_AI7) constinit PVar Dev_Q_5120_1_AI7 = deviceData();
constinit PVar Dev_Q_5120_1_ENABLE_AI = internal(1);
constinit PVar Dev_Q_5120_1_R_ACTION = internal(1);
constinit PVar Dev_Q_5120_1_W_ACTION = internal(1);
constinit PVar Dev_Q_5120_1_ERROR = internal(0);
constinit PVar Dev_Q_5120_1_ENABLE_DEVICE = internal(1);
PANEL_INITIALISED_DATA(__UNDEFINED__) constinit PVar __UNDEFINED__ = deviceData();

constinit PVar* __var_table[kVarTableLength] = {};

int32_t __var_count(void) {
    return kVarTableLength;
}

void var_table_init(void) {
    // Static, so the thirteen addresses are read from flash instead of copied to the stack.
    static constexpr std::array<PVar*, kVarTableLength> order = {
        &Dev_Q_5120_1_AI0,           &Dev_Q_5120_1_AI1,      &Dev_Q_5120_1_AI2,
        &Dev_Q_5120_1_AI3,           &Dev_Q_5120_1_AI4,      &Dev_Q_5120_1_AI5,
        &Dev_Q_5120_1_AI6,           &Dev_Q_5120_1_AI7,      &Dev_Q_5120_1_ENABLE_AI,
        &Dev_Q_5120_1_R_ACTION,      &Dev_Q_5120_1_W_ACTION, &Dev_Q_5120_1_ERROR,
        &Dev_Q_5120_1_ENABLE_DEVICE,
    };
    panel::fillVariableTable(order);
}

void passDataThruBindingOnChange(void) {}

} // extern "C"
