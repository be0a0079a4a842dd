// The counter's start, tick and save. Every I/O check (every tenth tick) adds one to the
// counter and saves it with its setting, which moves on every fifth count and chooses the
// backlight; the next power-on goes on from the last value saved. While the panel is idle
// nothing changes and nothing is saved.
#include "startup/application.h"
#include "examples/flash/counter/settings_store.h"
#include "examples/flash/counter/variables.h"
#include "platform/hmi_init.h"
#include "platform/user_flash.h"
#include "platform/widget_init.h"
#include "runtime/scan_cycle.h"

namespace {

constexpr uint32_t kCountsPerSetting = 5; // the setting moves on every fifth count
constexpr uint32_t kSettings = 4;
constexpr uint32_t kBacklight[kSettings] = {60, 120, 180, 240};
constexpr uint32_t kIdleSeconds = 30;
constexpr uint32_t kNothing = 0xFFFFFFFFu;

constinit flash_counter::SettingsStore g_store;
constinit flash_counter::Settings g_current;

void show(const flash_counter::Settings& s) {
    var_set(&Counter_VALUE, static_cast<int32_t>(s.counter));
    var_set(&Counter_SETTING, static_cast<int32_t>(s.setting));
    hmi_BacklightSet(kBacklight[s.setting % kSettings]);
}

} // namespace

extern "C" {

// What the tests and the power-cut sweep read, as plain words.
// What start-up found in the flash (all ones: nothing whole).
constinit uint32_t g_ulRecoveredCounter = kNothing;
constinit uint32_t g_ulRecoveredSetting = kNothing;
// The counter of the last save that completed, and of the one under way (the same when none
// is); all ones until there is one.
constinit uint32_t g_ulSavedCounter = kNothing;
constinit uint32_t g_ulSavingCounter = kNothing;
constinit uint32_t g_ulIdle = 0;

// The null-widget procedure: one save per I/O check.
int32_t default_timer_proc(Widget*, uint32_t, uint32_t, uint32_t) {
    if (g_ulIdle != 0) {
        return 1;
    }
    flash_counter::Settings next = g_current;
    next.counter += 1;
    if (next.counter % kCountsPerSetting == 0) {
        next.setting = (next.setting + 1) % kSettings;
    }
    g_ulSavingCounter = next.counter;
    const int32_t result = g_store.save(next);
    var_set(&Counter_SAVE_ERROR, result);
    if (result == HMI_FLASH_OK) {
        g_current = next;
        g_ulSavedCounter = next.counter;
        show(next);
    } else {
        g_ulSavingCounter = g_ulSavedCounter;
    }
    return 1;
}

void CounterIdleProc(uint32_t idle) {
    g_ulIdle = idle;
}

void hmi_TimerTrigger(void) {
    panel::scanTick();
}

void _frame0(void) {
    if (g_store.load()) {
        g_current = g_store.settings();
        g_ulRecoveredCounter = g_current.counter;
        g_ulRecoveredSetting = g_current.setting;
        g_ulSavedCounter = g_current.counter;
        g_ulSavingCounter = g_current.counter;
        var_set(&Counter_RECOVERED, static_cast<int32_t>(g_current.counter));
    }
    show(g_current);
    RegisterNullWidgetMsgProc(default_timer_proc);
    hmi_LCDIdleSet(CounterIdleProc, kIdleSeconds);
    var_table_init();
}

} // extern "C"
