// An application that counts in user flash: every tenth tick it adds one to a counter and
// saves it with its setting (which moves on every fifth count and sets the backlight), so
// that the next power-on goes on from the last value saved. While the panel is idle nothing
// changes and nothing is saved.
#include "examples/flash/counter/settings_store.h"
#include "platform/hmi_init.h"
#include "platform/user_flash.h"
#include "platform/widget_init.h"

namespace {

constexpr uint32_t kSaveDivisor = 10;     // ticks between saves
constexpr uint32_t kCountsPerSetting = 5; // the setting moves on every fifth count
constexpr uint32_t kSettings = 4;
constexpr uint32_t kBacklight[kSettings] = {60, 120, 180, 240};
constexpr uint32_t kIdleSeconds = 30;
constexpr uint32_t kNothing = 0xFFFFFFFFu;

constinit flash_counter::SettingsStore g_store;
constinit flash_counter::Settings g_current;

} // namespace

extern "C" {

// What the tests and the power-cut sweep read.
constinit volatile uint32_t g_ulTicks = 0;
// What start-up found in the flash (all ones: nothing whole).
constinit uint32_t g_ulRecoveredCounter = kNothing;
constinit uint32_t g_ulRecoveredSetting = kNothing;
// The counter of the last save that completed, and of the one under way (the same when none
// is); all ones until there is one.
constinit uint32_t g_ulSavedCounter = kNothing;
constinit uint32_t g_ulSavingCounter = kNothing;
constinit int32_t g_lLastSaveResult = 0;
constinit uint32_t g_ulIdle = 0;

int32_t CounterSaveProc(Widget*, uint32_t, uint32_t, uint32_t) {
    if (g_ulIdle != 0) {
        return 1;
    }
    flash_counter::Settings next = g_current;
    next.counter += 1;
    if (next.counter % kCountsPerSetting == 0) {
        next.setting = (next.setting + 1) % kSettings;
    }
    g_ulSavingCounter = next.counter;
    g_lLastSaveResult = g_store.save(next);
    if (g_lLastSaveResult == HMI_FLASH_OK) {
        g_current = next;
        g_ulSavedCounter = next.counter;
        hmi_BacklightSet(kBacklight[next.setting % kSettings]);
    } else {
        g_ulSavingCounter = g_ulSavedCounter;
    }
    return 1;
}

void CounterIdleProc(uint32_t idle) {
    g_ulIdle = idle;
}

int main(void) {
    hmi_DelayUS(100000);
    hmi_Init(1);
    if (g_store.load()) {
        g_current = g_store.settings();
        g_ulRecoveredCounter = g_current.counter;
        g_ulRecoveredSetting = g_current.setting;
        g_ulSavedCounter = g_current.counter;
        g_ulSavingCounter = g_current.counter;
    }
    hmi_BacklightSet(kBacklight[g_current.setting % kSettings]);
    RegisterNullWidgetMsgProc(CounterSaveProc);
    hmi_LCDIdleSet(CounterIdleProc, kIdleSeconds);
    return 0;
}

void SysTickIntHandler(void) {
    g_ulTicks = g_ulTicks + 1;
    if (g_ulTicks % kSaveDivisor == 0) {
        WidgetMessageQueueAdd(nullptr, MSG_CHECK_IO, 0, 0, 0, 0);
    }
}

} // extern "C"
