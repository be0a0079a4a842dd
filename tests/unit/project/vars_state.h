// Puts the project's process variables and their table back to their load-time values, so that
// tests which share one process do not see each other's changes.
#pragma once

#include <array>

#include "project/dict.h"

namespace project_test {

inline std::array<PVar*, 14> allVariables() {
    return {&Dev_Q_5120_1_AI0,           &Dev_Q_5120_1_AI1,      &Dev_Q_5120_1_AI2,
            &Dev_Q_5120_1_AI3,           &Dev_Q_5120_1_AI4,      &Dev_Q_5120_1_AI5,
            &Dev_Q_5120_1_AI6,           &Dev_Q_5120_1_AI7,      &Dev_Q_5120_1_ENABLE_AI,
            &Dev_Q_5120_1_R_ACTION,      &Dev_Q_5120_1_W_ACTION, &Dev_Q_5120_1_ERROR,
            &Dev_Q_5120_1_ENABLE_DEVICE, &__UNDEFINED__};
}

class VarsState {
  public:
    VarsState() { restore(initial()); }
    ~VarsState() { restore(initial()); }
    VarsState(const VarsState&) = delete;
    VarsState& operator=(const VarsState&) = delete;

  private:
    struct Saved {
        std::array<PVar, 14> values;
        std::array<PVar*, kVarTableLength> table;
        int32_t flag;
    };
    // Taken by the first VarsState, before any test has changed a variable.
    static const Saved& initial() {
        static const Saved saved = capture();
        return saved;
    }
    static Saved capture() {
        Saved saved{};
        auto variables = allVariables();
        for (std::size_t i = 0; i < variables.size(); ++i) {
            saved.values[i] = *variables[i];
        }
        for (std::size_t i = 0; i < saved.table.size(); ++i) {
            saved.table[i] = __var_table[i];
        }
        saved.flag = table_init_flag;
        return saved;
    }
    static void restore(const Saved& saved) {
        auto variables = allVariables();
        for (std::size_t i = 0; i < variables.size(); ++i) {
            *variables[i] = saved.values[i];
        }
        for (std::size_t i = 0; i < saved.table.size(); ++i) {
            __var_table[i] = saved.table[i];
        }
        table_init_flag = saved.flag;
    }
};

} // namespace project_test
