// The Modbus devices' wiring settings and the slave's scenario files: what they make, and a
// line naming what is wrong for what they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/base/input_error.h"
#include "sim/module/device_types.h"
#include "sim/module/modbus_master_device.h"
#include "sim/module/modbus_slave_device.h"

namespace panelsim {
namespace {

using modbus::Table;

std::unique_ptr<Device> wire(const std::string& text) {
    const auto wiring = parseDeviceWiring(text);
    EXPECT_TRUE(wiring) << text;
    return makeDevice(*wiring, "--com2");
}

TEST(ModbusDeviceSettings, TheSlavesSettingsMakeItsTables) {
    const auto device = wire("mbslave,address=9,holding=20,holding:19=65535,coils:3=1,input=0,"
                             "exception=4,fault=late@1-2");
    auto& slave = dynamic_cast<ModbusSlaveDevice&>(*device);
    EXPECT_EQ(slave.model().address(), 9);
    EXPECT_EQ(slave.model().values(Table::HoldingRegisters).size(), 20U);
    EXPECT_EQ(slave.model().values(Table::HoldingRegisters)[19], 65535);
    EXPECT_EQ(slave.model().values(Table::Coils)[3], 1);
    EXPECT_TRUE(slave.model().values(Table::InputRegisters).empty());
    EXPECT_EQ(slave.model().exceptionCode(), 4);
    EXPECT_TRUE(slave.model().faultActive(ModbusFault::Late, 1'000'000));
    EXPECT_FALSE(slave.model().faultActive(ModbusFault::Late, 2'000'000));
    EXPECT_EQ(device->state(0)["tables"]["holding"], nlohmann::json({{"19", 65535}}));
}

TEST(ModbusDeviceSettings, WhatTheDevicesCannotUseIsRefusedWithOneLine) {
    const std::vector<std::string> refused{
        "mbslave,address=0",
        "mbslave,address=248",
        "mbslave,holding=65537",
        "mbslave,holding:1000=1",
        "mbslave,coils:0=2",
        "mbslave,holding:0=65536",
        "mbslave,registers=10",
        "mbslave,fault=noise",
        "mbslave,fault=late@2-1",
        "mbslave,exception=0",
        "mbslave,address",
        "mbmaster,slave=0",
        "mbmaster,poll=holding:0",
        "mbmaster,poll=holding:0:126",
        "mbmaster,poll=input:65535:2",
        "mbmaster,every=0",
        "mbmaster,timeout=2h",
        "mbmaster,speed=1",
    };
    for (const std::string& text : refused) {
        try {
            wire(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const InputError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.find('\n'), std::string::npos);
            EXPECT_NE(message.find("--com2"), std::string::npos) << text << ": " << message;
        }
    }
    // A scenario file that cannot be read is named, as every input file is.
    EXPECT_THROW(wire("mbslave,module=/nonexistent"), InputError);
}

TEST(ModbusDeviceSettings, AScenarioFileSetsTablesRunsAndFaults) {
    const ModbusSlaveConfig config = parseModbusScenario(
        R"({"address": 2, "exception": 4,
            "tables": {"holding": {"size": 100, "0": 1234, "10": [1, 2, 3]},
                       "coils": {"size": 16, "3": 1}},
            "faults": ["late@1-1.5", "silence@3"]})",
        "s.json");
    ModbusSlaveModel model(config);
    EXPECT_EQ(model.address(), 2);
    EXPECT_EQ(model.values(Table::HoldingRegisters)[0], 1234);
    EXPECT_EQ(model.values(Table::HoldingRegisters)[12], 3);
    EXPECT_EQ(model.values(Table::Coils).size(), 16U);
    EXPECT_TRUE(model.faultActive(ModbusFault::Silence, 3'000'000));

    const std::vector<std::string> refused{
        "[]",
        R"({"adress": 1})",
        R"({"address": 300})",
        R"({"tables": {"holding": {"size": 4, "3": [1, 2]}}})",
        R"({"tables": {"coils": {"0": 2}}})",
        R"({"tables": {"registers": {}}})",
        R"({"tables": {"input": {"x": 1}}})",
        R"({"faults": "late"})",
        "{",
    };
    for (const std::string& text : refused) {
        try {
            parseModbusScenario(text, "s.json");
            ADD_FAILURE() << text << " was taken";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("s.json: ", 0), 0U) << e.what();
        }
    }
}

} // namespace
} // namespace panelsim
