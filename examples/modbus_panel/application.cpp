// The example's start, tick and I/O scan. Each scan reads four holding registers from the
// slave at address 1 on COM2, and answers the SCADA master on COM3, to which the panel is
// slave 17: its input registers 0 to 3 are the readings, its holding register 0 the setpoint.
#include <array>

#include "examples/modbus_panel/screens.h"
#include "examples/modbus_panel/variables.h"
#include "platform/hmi_uart.h"
#include "platform/mbrtu.h"
#include "platform/widget_init.h"
#include "runtime/scan_cycle.h"
#include "startup/application.h"

namespace {

constexpr const char* kSlavePort = "COM2,19200,E,8,1";
constexpr const char* kScadaPort = "COM3,19200,N,8,1";
constexpr uint32_t kSlave = 1;
constexpr uint32_t kSetpointRegister = 10; // on the slave
constexpr uint32_t kPanelAddress = 17;     // as the SCADA master's slave
constexpr uint32_t kTimeOut = 100;         // ms, for each reply

uint32_t slavePort = 0;
uint32_t scadaPort = 0;

// What the SCADA master reads and writes.
std::array<uint16_t, 4> served{};
uint16_t servedSetpoint = 0;
constinit MrsSlave scadaTables = {
    kPanelAddress, nullptr, 0, nullptr, 0, &servedSetpoint, 1, served.data(), served.size(),
};

constexpr std::array<PVar*, 4> kReadings = {&Tank_LEVEL, &Tank_TEMPERATURE, &Tank_FLOW,
                                            &Tank_PRESSURE};

int32_t PollSlave(void) {
    std::array<uint16_t, 4> registers{};
    const int32_t result =
        hmi_mbReadHoldingRegisters(slavePort, kSlave, 0, registers.size(), registers.data());
    var_set(&Slave_STATUS, result);
    if (result == MB_OK) {
        for (std::size_t i = 0; i < registers.size(); ++i) {
            var_set(kReadings[i], registers[i]);
            served[i] = registers[i];
        }
    }
    // The master's requests wait on COM3; a setpoint it wrote goes on to the slave.
    mrs_ProcessCmd(scadaPort, 0);
    if (servedSetpoint != Tank_SETPOINT.value) {
        WriteSetpoint(servedSetpoint);
    }
    return result != MB_OK ? 1 : 0;
}

struct Scan : panel::ScanHooks {
    static constexpr auto poll = PollSlave;
    static constexpr PVar* pollError = &Slave_ERROR;
};

} // namespace

extern "C" {

void WriteSetpoint(int32_t setpoint) {
    const auto value = static_cast<uint16_t>(setpoint);
    if (hmi_mbWriteRegister(slavePort, kSlave, kSetpointRegister, value) == MB_OK) {
        var_set(&Tank_SETPOINT, value);
    }
    servedSetpoint = static_cast<uint16_t>(Tank_SETPOINT.value);
}

int32_t default_timer_proc(Widget*, uint32_t, uint32_t, uint32_t) {
    return panel::runIoScan<Scan>();
}

void hmi_TimerTrigger(void) {
    panel::scanTick();
}

void _frame0(void) {
    slavePort = uart_Open(kSlavePort);
    uart_SetTimeOut(slavePort, kTimeOut, 0);
    scadaPort = uart_Open(kScadaPort);
    mrs_RegisterSlave(scadaPort, &scadaTables);
    RegisterNullWidgetMsgProc(default_timer_proc);
    var_table_init();
    FrameShow(&MainFrame);
}

} // extern "C"
