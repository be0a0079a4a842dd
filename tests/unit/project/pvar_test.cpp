// Process variables, the variable table and the output scan with its pulse machine.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <vector>

#include "project/dict.h"
#include "runtime/output_scan.h"
#include "runtime/pvar.h"
#include "vars_state.h"

namespace {

using project_test::VarsState;

class Vars : public ::testing::Test {
  protected:
    VarsState state_;
};

PVar variable(int32_t value, uint8_t dirty = 0, uint8_t flags = 0) {
    return PVar{value, 0, 0, dirty, PVAR_PULSE_NONE, flags, nullptr};
}

TEST_F(Vars, SettersStoreOnlyChangesAndMarkThem) {
    struct Case {
        const char* name;
        void (*set)(PVar*, int32_t);
        PVar before;
        int32_t newValue;
        PVar after;
    };
    const Case cases[] = {
        {"set, same value", var_set, variable(5), 5, variable(5)},
        {"set, same value keeps old mark", var_set, variable(5, 1), 5, variable(5, 1)},
        {"set, new value", var_set, variable(5), -7, variable(-7, 1)},
        {"set never touches the write mark", var_set, variable(0, 0, PVAR_FLAG_INTERNAL), 1,
         variable(1, 1, PVAR_FLAG_INTERNAL)},
        {"write data, same value", var_set_write_data, variable(3), 3, variable(3)},
        {"write data, same value keeps flags", var_set_write_data, variable(3, 1, PVAR_FLAG_WRITE),
         3, variable(3, 1, PVAR_FLAG_WRITE)},
        {"write data, new value", var_set_write_data, variable(3), 4,
         variable(4, 1, PVAR_FLAG_WRITE)},
        {"write data keeps the internal flag", var_set_write_data,
         variable(0, 0, PVAR_FLAG_INTERNAL), INT32_MIN,
         variable(INT32_MIN, 1, PVAR_FLAG_INTERNAL | PVAR_FLAG_WRITE)},
    };
    for (const auto& c : cases) {
        PVar v = c.before;
        c.set(&v, c.newValue);
        EXPECT_EQ(v.value, c.after.value) << c.name;
        EXPECT_EQ(v.dirty, c.after.dirty) << c.name;
        EXPECT_EQ(v.flags, c.after.flags) << c.name;
        EXPECT_EQ(v.lastValue, 0) << c.name;
        EXPECT_EQ(v.pulse, PVAR_PULSE_NONE) << c.name;
        EXPECT_EQ(v.reserved, 0) << c.name;
        EXPECT_EQ(var_is_dirty(&v), c.after.dirty) << c.name;
    }
}

TEST_F(Vars, DirtyStaysSetWhenTheValueReturns) {
    PVar v = variable(0);
    var_set(&v, 1);
    var_set(&v, 0);
    var_set(&v, 0);
    EXPECT_EQ(v.value, 0);
    EXPECT_EQ(var_is_dirty(&v), 1);
}

std::map<const PVar*, int> g_displayCalls;

int32_t countDisplay(PVar* v) {
    ++g_displayCalls[v];
    return 0;
}

TEST_F(Vars, DisplayCallsTheProcedureWithoutClearingTheMark) {
    g_displayCalls.clear();
    PVar shown = variable(1, 1);
    shown.displayProc = countDisplay;
    var_display(&shown);
    EXPECT_EQ(g_displayCalls[&shown], 1);
    EXPECT_EQ(shown.dirty, 1);

    PVar plain = variable(1, 1);
    var_display(&plain); // no procedure: nothing to call, nothing changes
    EXPECT_EQ(plain.dirty, 1);
    EXPECT_EQ(plain.value, 1);
}

TEST_F(Vars, InitialValuesAndTable) {
    struct Expected {
        PVar* v;
        int32_t value;
        uint8_t flags;
    };
    const Expected expected[] = {
        {&Dev_Q_5120_1_AI0, 0, 0},
        {&Dev_Q_5120_1_AI1, 0, 0},
        {&Dev_Q_5120_1_AI2, 0, 0},
        {&Dev_Q_5120_1_AI3, 0, 0},
        {&Dev_Q_5120_1_AI4, 0, 0},
        {&Dev_Q_5120_1_AI5, 0, 0},
        {&Dev_Q_5120_1_AI6, 0, 0},
        {&Dev_Q_5120_1_AI7, 0, 0},
        {&Dev_Q_5120_1_ENABLE_AI, 1, PVAR_FLAG_INTERNAL},
        {&Dev_Q_5120_1_R_ACTION, 1, PVAR_FLAG_INTERNAL},
        {&Dev_Q_5120_1_W_ACTION, 1, PVAR_FLAG_INTERNAL},
        {&Dev_Q_5120_1_ERROR, 0, PVAR_FLAG_INTERNAL},
        {&Dev_Q_5120_1_ENABLE_DEVICE, 1, PVAR_FLAG_INTERNAL},
    };
    EXPECT_EQ(__var_count(), 13);
    EXPECT_EQ(table_init_flag, 0);
    for (auto* entry : std::span(__var_table, kVarTableLength)) {
        EXPECT_EQ(entry, nullptr);
    }

    var_table_init();
    var_table_init(); // again: the same table
    EXPECT_EQ(table_init_flag, 1);
    for (int i = 0; i < 13; ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(__var_table[i], e.v) << "index " << i;
        EXPECT_EQ(e.v->value, e.value) << "index " << i;
        EXPECT_EQ(e.v->flags, e.flags) << "index " << i;
        EXPECT_EQ(e.v->lastValue, 0);
        EXPECT_EQ(e.v->dirty, 0);
        EXPECT_EQ(e.v->pulse, PVAR_PULSE_NONE);
        EXPECT_EQ(e.v->displayProc, nullptr);
    }
    EXPECT_EQ(__UNDEFINED__.value, 0);
    EXPECT_EQ(__UNDEFINED__.flags, 0);
}

TEST_F(Vars, ScanBeforeTheTableExistsTouchesNothing) {
    Dev_Q_5120_1_AI0.value = 9;
    EXPECT_EQ(default_output(1), 0);
    EXPECT_EQ(Dev_Q_5120_1_AI0.lastValue, 0);
}

TEST_F(Vars, SnapshotCoversTheTableOnly) {
    var_table_init();
    int32_t n = 100;
    for (auto* v : std::span(__var_table, kVarTableLength)) {
        v->value = n++;
    }
    __UNDEFINED__.value = 42;
    EXPECT_EQ(default_output(1), 0);
    for (auto* v : std::span(__var_table, kVarTableLength)) {
        EXPECT_EQ(v->lastValue, v->value);
    }
    EXPECT_EQ(__UNDEFINED__.lastValue, 0);
}

TEST_F(Vars, DisplayRunsOncePerScanForEveryChangedVariable) {
    var_table_init();
    g_displayCalls.clear();
    Dev_Q_5120_1_AI1.displayProc = countDisplay;
    Dev_Q_5120_1_AI2.displayProc = countDisplay; // never changes
    Dev_Q_5120_1_ERROR.displayProc = countDisplay;
    __UNDEFINED__.displayProc = countDisplay; // not in the table
    __UNDEFINED__.dirty = 1;

    var_set(&Dev_Q_5120_1_AI1, 12);
    default_output(1);
    var_set(&Dev_Q_5120_1_ERROR, 1);
    default_output(1);
    default_output(1);

    EXPECT_EQ(g_displayCalls[&Dev_Q_5120_1_AI1], 3); // dirty never clears
    EXPECT_EQ(g_displayCalls[&Dev_Q_5120_1_ERROR], 2);
    EXPECT_EQ(g_displayCalls.count(&Dev_Q_5120_1_AI2), 0u);
    EXPECT_EQ(g_displayCalls.count(&__UNDEFINED__), 0u);
}

// Value, pulse state, lastValue and write mark after each scan.
struct Step {
    int32_t value;
    uint8_t pulse;
    int32_t lastValue;
    bool writeMark;
};

std::vector<Step> runPulse(PVar* v, int32_t start, uint8_t pulse, int scans) {
    v->value = start;
    v->pulse = pulse;
    std::vector<Step> steps;
    for (int i = 0; i < scans; ++i) {
        default_output(1);
        steps.push_back({v->value, v->pulse, v->lastValue, (v->flags & PVAR_FLAG_WRITE) != 0});
    }
    return steps;
}

void expectSteps(const std::vector<Step>& got, const std::vector<Step>& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].value, want[i].value) << name << ", scan " << i + 1;
        EXPECT_EQ(got[i].pulse, want[i].pulse) << name << ", scan " << i + 1;
        EXPECT_EQ(got[i].lastValue, want[i].lastValue) << name << ", scan " << i + 1;
        EXPECT_EQ(got[i].writeMark, want[i].writeMark) << name << ", scan " << i + 1;
    }
}

TEST_F(Vars, PulseSequences) {
    var_table_init();
    struct Case {
        const char* name;
        PVar* v;
        int32_t start;
        uint8_t pulse;
        std::vector<Step> steps;
    };
    PVar* internal = &Dev_Q_5120_1_W_ACTION;
    PVar* data = &Dev_Q_5120_1_AI3;
    const Case cases[] = {
        {"ON from 0, internal",
         internal,
         0,
         PVAR_PULSE_ON,
         {{1, PVAR_PULSE_ON, 0, false},
          {0, PVAR_PULSE_ON_END, 1, false},
          {0, PVAR_PULSE_NONE, 0, false},
          {0, PVAR_PULSE_NONE, 0, false}}},
        {"ON from 0, device data",
         data,
         0,
         PVAR_PULSE_ON,
         {{1, PVAR_PULSE_ON, 0, true},
          {0, PVAR_PULSE_ON_END, 1, true},
          {0, PVAR_PULSE_NONE, 0, true}}},
        {"ON from non-zero writes 0 at once",
         internal,
         7,
         PVAR_PULSE_ON,
         {{0, PVAR_PULSE_ON_END, 1, false}, {0, PVAR_PULSE_NONE, 0, false}}},
        {"OFF from 1, internal",
         internal,
         1,
         PVAR_PULSE_OFF,
         {{0, PVAR_PULSE_OFF, 1, false},
          {1, PVAR_PULSE_OFF_END, 0, false},
          {1, PVAR_PULSE_NONE, 1, false}}},
        {"OFF from 1, device data",
         data,
         1,
         PVAR_PULSE_OFF,
         {{0, PVAR_PULSE_OFF, 1, true},
          {1, PVAR_PULSE_OFF_END, 0, true},
          {1, PVAR_PULSE_NONE, 1, true}}},
        {"OFF from 0 writes 1 at once",
         data,
         0,
         PVAR_PULSE_OFF,
         {{1, PVAR_PULSE_OFF_END, 0, true}, {1, PVAR_PULSE_NONE, 1, true}}},
    };
    for (const auto& c : cases) {
        c.v->flags = static_cast<uint8_t>(c.v->flags & ~PVAR_FLAG_WRITE);
        expectSteps(runPulse(c.v, c.start, c.pulse, static_cast<int>(c.steps.size())), c.steps,
                    c.name);
    }
}

TEST_F(Vars, EndStatesForceTheValueOnInternalVariablesOnly) {
    var_table_init();
    struct Case {
        const char* name;
        PVar* v;
        uint8_t pulse;
        int32_t wrongValue; // what something wrote between scans
        int32_t forced;     // what the scan must leave
    };
    const Case cases[] = {
        {"ON end, internal", &Dev_Q_5120_1_ENABLE_AI, PVAR_PULSE_ON_END, 5, 0},
        {"ON end, device data", &Dev_Q_5120_1_AI4, PVAR_PULSE_ON_END, 5, 5},
        {"OFF end, internal", &Dev_Q_5120_1_R_ACTION, PVAR_PULSE_OFF_END, 0, 1},
        {"OFF end, device data", &Dev_Q_5120_1_AI5, PVAR_PULSE_OFF_END, 0, 0},
    };
    for (const auto& c : cases) {
        const bool internal = (c.v->flags & PVAR_FLAG_INTERNAL) != 0;
        c.v->pulse = c.pulse;
        for (int scan = 0; scan < 2; ++scan) {
            c.v->value = c.wrongValue;
            c.v->dirty = 0;
            default_output(1);
            EXPECT_EQ(c.v->value, c.forced) << c.name;
            EXPECT_EQ(c.v->pulse, c.pulse) << c.name << ": waits for the next scan";
            // The forced write goes through the device-write path, also for internal variables.
            EXPECT_EQ((c.v->flags & PVAR_FLAG_WRITE) != 0, internal) << c.name;
            EXPECT_EQ(c.v->dirty, internal ? 1 : 0) << c.name;
        }
        default_output(1);
        EXPECT_EQ(c.v->pulse, internal ? uint8_t{PVAR_PULSE_NONE} : c.pulse) << c.name;
    }
}

TEST_F(Vars, UnknownPulseStatesAreLeftAlone) {
    var_table_init();
    for (int state : {3, 4, 7, 10, 13, 99, 255}) {
        for (int32_t value : {0, 1}) {
            PVar* v = &Dev_Q_5120_1_ERROR;
            v->value = value;
            v->pulse = static_cast<uint8_t>(state);
            v->dirty = 0;
            default_output(1);
            EXPECT_EQ(v->pulse, state);
            EXPECT_EQ(v->value, value) << "state " << state;
            EXPECT_EQ(v->dirty, 0) << "state " << state;
            EXPECT_EQ(v->lastValue, value) << "state " << state;
        }
    }
}

} // namespace
