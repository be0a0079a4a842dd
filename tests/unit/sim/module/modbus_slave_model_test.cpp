// The built-in Modbus slave: its tables, and each fault's effect on the answer.
#include <gtest/gtest.h>

#include <variant>

#include "sim/base/input_error.h"
#include "sim/base/state_stream.h"
#include "sim/module/modbus_slave_model.h"

namespace panelsim {
namespace {

using modbus::Table;

std::string readHolding(std::uint8_t slave) {
    return modbus::encodeFrame(
        slave, modbus::encodeRequest({modbus::kReadHoldingRegisters, 0, 2, {}, {}}));
}

ModbusSlaveConfig config() {
    ModbusSlaveConfig c;
    c.address = 3;
    c.sizes = {8, 8, 4, 4};
    c.values = {{Table::HoldingRegisters, 0, 1234}, {Table::HoldingRegisters, 1, 5678}};
    return c;
}

TEST(ModbusSlaveModel, EachFaultChangesTheAnswerItsWay) {
    const std::string normal = modbus::encodeFrame(3, "\x03\x04\x04\xD2\x16\x2E");
    struct Case {
        ModbusFault fault;
        std::optional<std::string> reply;
        bool late;
    };
    std::string badCrc = normal;
    badCrc.back() = static_cast<char>(badCrc.back() ^ 0x5A);
    const Case cases[] = {
        {ModbusFault::Silence, std::nullopt, false},
        {ModbusFault::BadCrc, badCrc, false},
        {ModbusFault::Exception, modbus::encodeFrame(3, "\x83\x06"), false},
        {ModbusFault::Late, normal, true},
        {ModbusFault::WrongAddress, modbus::encodeFrame(4, "\x03\x04\x04\xD2\x16\x2E"), false},
    };
    for (const Case& c : cases) {
        ModbusSlaveModel model(config());
        model.setFault({c.fault, 1000, 2000});
        const auto before = model.respond(readHolding(3), std::nullopt, 999);
        ASSERT_TRUE(before);
        EXPECT_EQ(before->bytes, normal);
        const auto during = model.respond(readHolding(3), std::nullopt, 1000);
        ASSERT_EQ(during.has_value(), c.reply.has_value()) << modbusFaultName(c.fault);
        if (during) {
            EXPECT_EQ(during->bytes, *c.reply) << modbusFaultName(c.fault);
            EXPECT_EQ(during->late, c.late) << modbusFaultName(c.fault);
        }
        EXPECT_EQ(model.respond(readHolding(3), std::nullopt, 2000)->bytes, normal);
    }
}

TEST(ModbusSlaveModel, AnExceptionFaultWritesNothingAndOthersFramesStayUnanswered) {
    ModbusSlaveModel model(config());
    model.setFault({ModbusFault::Exception, 0, std::nullopt});
    const std::string write = modbus::encodeFrame(
        3, modbus::encodeRequest({modbus::kWriteSingleRegister, 2, 1, {9}, {}}));
    EXPECT_EQ(model.respond(write, std::nullopt, 0)->bytes, modbus::encodeFrame(3, "\x86\x06"));
    EXPECT_EQ(model.values(Table::HoldingRegisters)[2], 0);
    EXPECT_FALSE(model.respond(readHolding(4), std::nullopt, 0));
}

TEST(ModbusSlaveModel, SetRefusesWhatTheTablesCannotHold) {
    ModbusSlaveModel model(config());
    model.set(Table::Coils, 7, 1);
    EXPECT_EQ(model.values(Table::Coils)[7], 1);
    EXPECT_THROW(model.set(Table::Coils, 8, 1), InputError);
    EXPECT_THROW(model.set(Table::Coils, 0, 2), InputError);
    EXPECT_THROW(model.set(Table::InputRegisters, 0, 65536), InputError);
}

TEST(ModbusSlaveModel, DroppedFramesAreCountedAndTheStateReadsBack) {
    ModbusSlaveModel model(config());
    model.respond("", modbus::FrameError::Broken, 0);
    model.respond("", modbus::FrameError::BadCrc, 0);
    model.set(Table::InputRegisters, 3, 77);
    model.setFault({ModbusFault::Late, 5, 9});
    StateWriter out;
    model.save(out);
    ModbusSlaveModel back(ModbusSlaveConfig{});
    StateReader in(out.bytes());
    back.restore(in);
    EXPECT_EQ(back.values(Table::InputRegisters), model.values(Table::InputRegisters));
    EXPECT_EQ(back.counters(), model.counters());
    EXPECT_EQ(back.counters().broken, 1U);
    EXPECT_TRUE(back.faultActive(ModbusFault::Late, 5));
    EXPECT_FALSE(back.faultActive(ModbusFault::Late, 9));
}

} // namespace
} // namespace panelsim
