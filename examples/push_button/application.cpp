// The example's start, tick and I/O scan: the framework's standard scan with one module poll.
#include <array>

#include "examples/push_button/screens.h"
#include "examples/push_button/variables.h"
#include "platform/hmi_uart.h"
#include "platform/vexa_io.h"
#include "platform/widget_init.h"
#include "runtime/debug_log.h"
#include "runtime/scan_cycle.h"
#include "startup/application.h"

namespace {

constexpr const char* kPort = "COM1,115200,N,8,1";
constexpr int32_t kModuleAddress = 1;
constexpr uint32_t kTimeOut = 200;

uint32_t modulePort = 0;

// Reads the module's eight channels; channel 0 is the tank level. A failed read keeps the last
// level and answers 1, which sets Module_ERROR.
int32_t PollModule(void) {
    uart_SetTimeOut(modulePort, kTimeOut, 0);
    std::array<float, 8> readings{};
    if (vexa_ReadAIAll(modulePort, kModuleAddress, readings.data()) == 0) {
        if (Module_ERROR.value == 0) {
            DebugLog("module %d: no answer\n", kModuleAddress);
        }
        return 1;
    }
    var_set(&Tank_LEVEL, panel::floatToInt32(readings[0]));
    return 0;
}

struct Scan : panel::ScanHooks {
    static constexpr auto poll = PollModule;
    static constexpr PVar* pollError = &Module_ERROR;
};

} // namespace

extern "C" {

int32_t default_timer_proc(Widget*, uint32_t, uint32_t, uint32_t) {
    return panel::runIoScan<Scan>();
}

void hmi_TimerTrigger(void) {
    panel::scanTick();
}

void _frame0(void) {
    modulePort = uart_Open(kPort);
    DebugLog("push_button: module %d on %s\n", kModuleAddress, kPort);
    RegisterNullWidgetMsgProc(default_timer_proc);
    var_table_init();
    FrameShow(&MainFrame);
}

} // extern "C"
