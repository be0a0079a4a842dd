// The built-in Modbus devices on a built-in line, against the panel's own master and slave:
// the whole wire on virtual time.
#include <gtest/gtest.h>

#include "sim/module/built_in_line.h"
#include "sim/module/modbus_master_device.h"
#include "sim/module/modbus_slave_device.h"
#include "sim/resident/modbus_ports.h"

namespace {

using namespace panelsim;

SerialSettings at19200() {
    SerialSettings s;
    s.baud = 19200;
    s.parity = 'E';
    return s;
}

struct Tables : modbus::SlaveTables {
    std::uint32_t size(modbus::Table) const override { return 8; }
    std::uint16_t read(modbus::Table, std::uint16_t a) override { return values[a]; }
    void write(modbus::Table, std::uint16_t a, std::uint16_t v) override { values[a] = v; }
    std::array<std::uint16_t, 8> values{5, 6, 7, 8, 0, 0, 0, 0};
};

TEST(ModbusDevices, TheBuiltInMasterPollsThePanelAsItsSlave) {
    ModbusMasterConfig config;
    config.slave = 17;
    config.polls = {{modbus::Table::InputRegisters, 0, 4}};
    ModbusMasterDevice master(config);
    BuiltInLine line(master);
    line.configure(at19200());
    SerialLineWire wire(line);
    modbus::ModbusSlavePort port;
    port.configure(19200, 11);
    modbus::SlaveResponder responder(17);
    Tables tables;
    std::uint64_t now = 0;
    int taken = 0;
    for (int scan = 0; scan < 10; ++scan) {
        now += 100'000;
        line.advanceTo(now);
        const auto done = port.process(wire, responder, tables, 0, now);
        taken += done.taken;
        now = std::max(now, done.endMicroseconds);
    }
    line.advanceTo(now + 100'000);
    EXPECT_GT(taken, 5);
    const auto state = master.state(now);
    EXPECT_EQ(state["polls"][0]["values"], nlohmann::json::array({5, 6, 7, 8})) << state.dump();
}

TEST(ModbusDevices, ThePanelsMasterReadsTheBuiltInSlave) {
    ModbusSlaveConfig config;
    config.address = 1;
    config.values = {{modbus::Table::HoldingRegisters, 0, 42}};
    ModbusSlaveDevice slave(config);
    BuiltInLine line(slave);
    line.configure(at19200());
    SerialLineWire wire(line);
    modbus::ModbusMaster master;
    master.configure(19200, 11);
    const auto r =
        master.transact(wire, 1, {modbus::kReadHoldingRegisters, 0, 2, {}, {}}, 100'000, 1000);
    ASSERT_EQ(r.status, modbus::kOk) << r.why;
    EXPECT_EQ(r.values, (std::vector<std::uint16_t>{42, 0}));

    // A reply after the time-out comes while the panel does other things; the next request
    // throws it away, and its own reply is taken.
    slave.model().setFault({ModbusFault::Late, 0, std::nullopt});
    const auto late = master.transact(wire, 1, {modbus::kReadHoldingRegisters, 0, 1, {}, {}},
                                      100'000, r.endMicroseconds);
    EXPECT_EQ(late.status, modbus::kTimeout) << late.why;
    slave.model().clearFaults();
    const auto next = master.transact(wire, 1, {modbus::kReadHoldingRegisters, 0, 1, {}, {}},
                                      100'000, late.endMicroseconds + 50'000);
    EXPECT_EQ(next.status, modbus::kOk) << next.why;
}

} // namespace
