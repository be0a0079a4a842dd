#include "project/frame0.h"

#include <array>

#include "graphics/context.h"
#include "platform/display_init.h"
#include "platform/hmi_uart.h"
#include "platform/vexa_io.h"
#include "platform/widget_init.h"
#include "project/dict.h"
#include "project/frame1.h"
#include "project/ladder.h"
#include "runtime/scan_cycle.h"

namespace {

constexpr int32_t kModuleAddress = 1;
constexpr uint32_t kModuleTimeOut = 200;
constexpr int32_t kChannels = 8;
constexpr const char* kPortConfiguration = "COM1,115200,N,8,1";

constexpr std::array<PVar*, kChannels> kChannelVariables = {
    &Dev_Q_5120_1_AI0, &Dev_Q_5120_1_AI1, &Dev_Q_5120_1_AI2, &Dev_Q_5120_1_AI3,
    &Dev_Q_5120_1_AI4, &Dev_Q_5120_1_AI5, &Dev_Q_5120_1_AI6, &Dev_Q_5120_1_AI7,
};

// The project's part of the standard I/O scan.
struct ProjectScan : panel::ScanHooks {
    static constexpr auto ladder = ladder_main;
    static constexpr auto binding = passDataThruBindingOnChange;
    static constexpr auto poll = polling_Dev_Q_5120_1;
    static constexpr PVar* pollError = &Dev_Q_5120_1_ERROR;
};

} // namespace

extern "C" {

constinit int32_t _CurrentFrame = 0;
constinit uint32_t COM1_1 = 0;
constinit uint32_t Dev_Q_5120_1 = 0;

void hmi_TimerTrigger(void) {
    panel::scanTick<panel::kScanDivisor>();
}

int32_t default_timer_proc(Widget*, uint32_t, uint32_t, uint32_t) {
    return panel::runIoScan<ProjectScan>();
}

int32_t polling_Dev_Q_5120_1(void) {
    if (Dev_Q_5120_1_ENABLE_DEVICE.value == 0) {
        return 0;
    }
    __UNDEFINED__.value = 0;
    uart_SetTimeOut(Dev_Q_5120_1, kModuleTimeOut, 0);
    if (Dev_Q_5120_1_ENABLE_AI.value == 0 || Dev_Q_5120_1_R_ACTION.value == 0) {
        return 0;
    }
    // Cleared first, so that a read that fails without filling it stores zeros.
    std::array<float, kChannels> readings{};
    const int32_t result = vexa_ReadAIAll(Dev_Q_5120_1, kModuleAddress, readings.data());
    for (int32_t channel = 0; channel < kChannels; ++channel) {
        const auto index = static_cast<std::size_t>(channel);
        var_set(kChannelVariables[index], panel::floatToInt32(readings[index]));
    }
    return result == 0 ? 1 : 0;
}

void _frame0(void) {
    const uint32_t handle = uart_Open(kPortConfiguration);
    COM1_1 = handle;
    Dev_Q_5120_1 = handle;
    RegisterNullWidgetMsgProc(default_timer_proc);
    GrContext context;
    GrContextInit(&context, &g_sDisplayDriverROM);
    hmi_GotoFrame(1);
    // A driver without a flush operation needs none.
    if (context.display->flush != nullptr) {
        context.display->flush(context.display->displayData);
    }
}

void hmi_GotoFrame(int32_t frame) {
    WidgetMessageQueueProcessEx(MSG_PAINT);
    if (frame == 1) {
        _frame1();
    }
    WidgetMessageQueueClear();
    WidgetMessageQueueAdd(&g_sRoot, MSG_PAINT, 0, 0, 0, 0);
}

} // extern "C"
