// The example's start, tick and I/O scan: a code reader on COM2 that speaks a text protocol of
// its own. It sends a frame (text, CR) for every code it reads; the panel answers each with
// "ACK:" and the code, or "NAK" for a frame that is not a good code, and triggers a read with a
// single "T" when TRIGGER is pressed.
#include <cstdint>

#include "examples/code_reader/screens.h"
#include "examples/code_reader/variables.h"
#include "platform/hmi_uart.h"
#include "platform/widget_init.h"
#include "runtime/scan_cycle.h"
#include "startup/application.h"

namespace {

constexpr const char* kPort = "COM2,9600,N,8,1";
// How long a scan waits for the reader's next frame.
constexpr uint32_t kTimeOut = 50;

uint32_t readerPort = 0;

// "ACK:" and the code, for uart_Send.
char answer[4 + kCodeLength + 1] = "ACK:";

// One frame from the reader, if one comes within the time-out: a code is shown, counted and
// acknowledged; a frame that is no code (too long, or empty) is refused with NAK.
int32_t PollReader(void) {
    if (Trigger_PENDING.value != 0) {
        var_set(&Trigger_PENDING, 0);
        if (uart_Write(readerPort, "T") != 1) {
            return 1;
        }
    }
    char code[kCodeLength + 1];
    const int32_t received = uart_Recv(readerPort, code, sizeof code);
    if (received == UART_FAILED) {
        return 0; // nothing came
    }
    if (received == UART_ERROR || code[0] == '\0') {
        var_set(&Code_REFUSED, Code_REFUSED.value + 1);
        uart_Send(readerPort, "NAK");
        return 0;
    }
    uint32_t n = 0;
    for (; code[n] != '\0'; ++n) {
        codeText[n] = code[n];
        answer[4 + n] = code[n];
    }
    codeText[n] = '\0';
    answer[4 + n] = '\0';
    uart_Send(readerPort, answer);
    var_set(&Code_COUNT, Code_COUNT.value + 1);
    return 0;
}

struct Scan : panel::ScanHooks {
    static constexpr auto poll = PollReader;
    static constexpr PVar* pollError = &Reader_ERROR;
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
    readerPort = uart_Open(kPort);
    uart_SetTimeOut(readerPort, kTimeOut, 0);
    RegisterNullWidgetMsgProc(default_timer_proc);
    var_table_init();
    FrameShow(&MainFrame);
}

} // extern "C"
