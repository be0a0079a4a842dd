// Makes every call of kCalls once, at the first I/O scan, on COM2 (19200, even parity) to
// slave 1, and keeps each one's result and what it read in g_probe; g_probeDone is 1 after.
#include <array>
#include <cstdint>

#include "platform/hmi_uart.h"
#include "platform/mbrtu.h"
#include "platform/widget_init.h"
#include "runtime/pvar.h"
#include "runtime/scan_cycle.h"
#include "runtime/variable_table.h"
#include "startup/application.h"

namespace {

enum class Kind : uint8_t { Registers, WriteRegisters, Bits, WriteBits };

struct Call {
    Kind kind;
    uint8_t slave;
    uint8_t function;
    uint16_t start;
    uint16_t count;
};

constexpr std::array<Call, 18> kCalls{{
    {Kind::Registers, 1, 3, 0, 8},
    {Kind::Registers, 1, 4, 0, 5},
    {Kind::Bits, 1, 1, 0, 13},
    {Kind::Bits, 1, 2, 0, 10},
    {Kind::WriteRegisters, 1, 6, 20, 1},
    {Kind::Registers, 1, 3, 20, 2},
    {Kind::WriteRegisters, 1, 16, 30, 3},
    {Kind::Registers, 1, 3, 30, 3},
    {Kind::WriteBits, 1, 5, 5, 1},
    {Kind::WriteBits, 1, 15, 8, 10},
    {Kind::Bits, 1, 1, 0, 20},
    {Kind::Registers, 1, 3, 95, 10},
    {Kind::Registers, 1, 4, 99, 1},
    {Kind::Registers, 2, 3, 0, 1},
    {Kind::WriteRegisters, 0, 6, 40, 1},
    {Kind::Registers, 1, 3, 40, 1},
    {Kind::Bits, 1, 1, 90, 20},
    {Kind::WriteBits, 1, 15, 95, 10},
}};

struct Outcome {
    int32_t result;
    uint16_t values[16];
};

// What the writes write.
constexpr std::array<uint16_t, 3> kRegisters{0x1234, 0xBEEF, 7};
constexpr std::array<uint8_t, 2> kBits{0xA5, 0x02};

uint32_t port = 0;

int32_t RunCalls(void);

struct Scan : panel::ScanHooks {
    static constexpr auto ladder = RunCalls;
};

} // namespace

extern "C" {

constinit Outcome g_probe[kCalls.size()] = {};
constinit int32_t g_probeDone = 0;

// 1 once every call has been made.
int32_t ShowDone(PVar* done) {
    done->dirty = 0;
    return 0;
}
constinit PVar Probe_DONE = PVar{0, 0, 0, 0, PVAR_PULSE_NONE, 0, ShowDone};

constinit PVar* __var_table[1] = {};

int32_t __var_count(void) {
    return 1;
}

void var_table_init(void) {
    static constexpr std::array<PVar*, 1> order = {&Probe_DONE};
    panel::fillVariableTable(order);
}

int32_t default_timer_proc(Widget*, uint32_t, uint32_t, uint32_t) {
    return panel::runIoScan<Scan>();
}

void hmi_TimerTrigger(void) {
    panel::scanTick();
}

void _frame0(void) {
    port = uart_Open("COM2,19200,E,8,1");
    uart_SetTimeOut(port, 100, 0);
    RegisterNullWidgetMsgProc(default_timer_proc);
    var_table_init();
}

} // extern "C"

namespace {

int32_t RunCalls(void) {
    if (g_probeDone != 0) {
        return 0;
    }
    for (std::size_t i = 0; i < kCalls.size(); ++i) {
        const Call& c = kCalls[i];
        Outcome& o = g_probe[i];
        switch (c.kind) {
        case Kind::Registers:
            o.result = mrm_ReadAIO(port, c.slave, c.function, c.start, c.count, o.values);
            break;
        case Kind::WriteRegisters:
            o.result = mrm_WriteAO(port, c.slave, c.function, c.start, c.count, kRegisters.data());
            break;
        case Kind::Bits:
            o.result = mrm_ReadDIO(port, c.slave, c.function, c.start, c.count,
                                   reinterpret_cast<uint8_t*>(o.values));
            break;
        case Kind::WriteBits:
            o.result = mrm_WriteDO(port, c.slave, c.function, c.start, c.count, kBits.data());
            break;
        }
    }
    g_probeDone = 1;
    var_set(&Probe_DONE, 1);
    return 0;
}

} // namespace
