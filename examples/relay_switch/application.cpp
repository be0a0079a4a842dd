// The example's start, tick and I/O scan: the framework's standard scan with a poll of the
// digital I/O module on COM2 that switches its relay output and reads its inputs.
#include <cstdint>

#include "examples/relay_switch/screens.h"
#include "examples/relay_switch/variables.h"
#include "platform/hmi_uart.h"
#include "platform/vexa_io.h"
#include "platform/widget_init.h"
#include "runtime/scan_cycle.h"
#include "startup/application.h"

namespace {

constexpr const char* kPort = "COM2,115200,N,8,1";
constexpr int32_t kModuleAddress = 1;
constexpr uint32_t kTimeOut = 100;
constexpr uint32_t kRelayOutput = 0;
constexpr uint32_t kDoorInput = 0;
constexpr uint32_t kMeterInput = 1;

uint32_t modulePort = 0;
// The relay state the module has acknowledged; -1 until the first write.
int32_t relayWritten = -1;

// Switches the relay when it differs from what the module last took, then reads the door and
// the meter. A call that fails answers 1, which sets Module_ERROR; a write that failed is made
// again at the next scan (the module may have carried it out and lost its answer: writing the
// same state again does no harm).
int32_t PollModule(void) {
    uart_SetTimeOut(modulePort, kTimeOut, 0);
    const int32_t relay = Relay_ON.value != 0 ? 1 : 0;
    if (relay != relayWritten) {
        if (vexa_WriteDOBit(modulePort, kModuleAddress, kRelayOutput,
                            static_cast<uint32_t>(relay)) == VEXA_FAILED) {
            relayWritten = -1;
            return 1;
        }
        relayWritten = relay;
    }
    uint32_t inputs = 0;
    uint32_t pulses = 0;
    if (vexa_ReadDI(modulePort, kModuleAddress, &inputs) == VEXA_FAILED ||
        vexa_ReadDICNT(modulePort, kModuleAddress, kMeterInput, &pulses) == VEXA_FAILED) {
        return 1;
    }
    var_set(&Door_CLOSED, (inputs >> kDoorInput & 1u) != 0 ? 1 : 0);
    var_set(&Meter_PULSES, static_cast<int32_t>(pulses));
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
    RegisterNullWidgetMsgProc(default_timer_proc);
    var_table_init();
    FrameShow(&MainFrame);
}

} // extern "C"
