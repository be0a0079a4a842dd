#include "runtime/pvar.h"

extern "C" {

void var_set(PVar* variable, int32_t value) {
    if (variable->value != value) {
        variable->value = value;
        variable->dirty = 1;
    }
}

void var_set_write_data(PVar* variable, int32_t value) {
    if (variable->value != value) {
        variable->value = value;
        variable->flags = static_cast<uint8_t>(variable->flags | PVAR_FLAG_WRITE);
        variable->dirty = 1;
    }
}

int32_t var_is_dirty(const PVar* variable) {
    return variable->dirty;
}

void var_display(PVar* variable) {
    if (variable->displayProc != nullptr) {
        variable->displayProc(variable);
    }
}

} // extern "C"
