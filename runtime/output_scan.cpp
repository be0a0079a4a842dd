#include "runtime/output_scan.h"

#include "runtime/variable_table.h"

namespace {

bool isInternal(const PVar& variable) {
    return (variable.flags & PVAR_FLAG_INTERNAL) != 0;
}

// The write of a pulse's active phase: internal variables carry no device-write request.
void pulseWrite(PVar* variable, int32_t value) {
    if (isInternal(*variable)) {
        var_set(variable, value);
    } else {
        var_set_write_data(variable, value);
    }
}

// Both active states write the opposite of what they read, and note what they read.
void pulseToggle(PVar* variable, bool nonZero) {
    pulseWrite(variable, nonZero ? 0 : 1);
    variable->lastValue = nonZero ? 1 : 0;
}

// One step of a pulse in progress; out of line, since this project never starts one.
__attribute__((noinline)) void advancePulse(PVar* variable) {
    const bool nonZero = variable->value != 0;
    const uint8_t state = variable->pulse;
    if (state == PVAR_PULSE_ON || state == PVAR_PULSE_OFF) {
        pulseToggle(variable, nonZero);
        // ON ends once it has driven a non-zero value down, OFF once it has driven zero up.
        if (nonZero == (state == PVAR_PULSE_ON)) {
            variable->pulse = state == PVAR_PULSE_ON ? PVAR_PULSE_ON_END : PVAR_PULSE_OFF_END;
        }
    } else if (state == PVAR_PULSE_ON_END || state == PVAR_PULSE_OFF_END) {
        // The end states wait for the value to read what the pulse left behind; an internal
        // variable is driven there again meanwhile.
        const bool settled = nonZero == (state == PVAR_PULSE_OFF_END);
        if (settled) {
            variable->pulse = PVAR_PULSE_NONE;
        } else if (isInternal(*variable)) {
            var_set_write_data(variable, state == PVAR_PULSE_ON_END ? 0 : 1);
        }
    }
}

} // namespace

extern "C" {

int32_t default_output(int32_t) {
    // Entries are null until the table is filled; a scan that comes earlier finds nothing.
    // Each pass asks for its bound once and walks the table by pointer.
    for (PVar *const *entry = __var_table, *const *end = entry + __var_count(); entry != end;
         ++entry) {
        if (PVar* variable = *entry; variable != nullptr) {
            variable->lastValue = variable->value;
        }
    }
    for (PVar *const *entry = __var_table, *const *end = entry + __var_count(); entry != end;
         ++entry) {
        // The change mark read in place: what var_is_dirty answers.
        if (PVar* variable = *entry; variable != nullptr && variable->dirty != 0) {
            var_display(variable);
        }
    }
    for (PVar *const *entry = __var_table, *const *end = entry + __var_count(); entry != end;
         ++entry) {
        // Variables without a pulse in progress, all of them in this project, cost one test.
        if (PVar* variable = *entry; variable != nullptr && variable->pulse != PVAR_PULSE_NONE) {
            advancePulse(variable);
        }
    }
    return 0;
}

int32_t default_input(int32_t) {
    return 0;
}

} // extern "C"
