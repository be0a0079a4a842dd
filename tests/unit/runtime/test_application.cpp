#include "test_application.h"

extern "C" {

constinit PVar* __var_table[runtime_test::kEntries] = {};

int32_t __var_count(void) {
    return runtime_test::kEntries;
}

void var_table_init(void) {
    panel::fillVariableTable(runtime_test::variables());
}

} // extern "C"

namespace runtime_test {

PVar first{}, second{}, third{};

std::array<PVar*, kEntries> variables() {
    return {&first, &second, &third};
}

void resetApplication() {
    for (PVar* v : variables()) {
        *v = PVar{};
    }
    for (int32_t i = 0; i < kEntries; ++i) {
        __var_table[i] = nullptr;
    }
    table_init_flag = 0;
}

} // namespace runtime_test
