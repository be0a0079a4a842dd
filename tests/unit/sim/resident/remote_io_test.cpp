// The remote-module calls served to the image, against the built-in module types on virtual
// time: what each request does on the module, what each call stores, and every way it fails.
#include <bit>
#include <string>
#include <vector>

#include "resident_fixture.h"
#include "sim/module/analog_input_device.h"
#include "sim/module/analog_output_device.h"
#include "sim/module/built_in_line.h"
#include "sim/module/digital_io_device.h"
#include "sim/module/module_exchange.h"

namespace fake {
namespace {

constexpr std::uint32_t kFailed = 0;
constexpr std::uint32_t kDone = 1;

std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

struct Wired {
    explicit Wired(panelsim::Device& device) : line(device), exchanger(line) {}
    panelsim::BuiltInLine line;
    panelsim::LineExchanger exchanger;
};

class RemoteIoTest : public ResidentTest {
  protected:
    RemoteIoTest() {
        firmware.connectSerial("COM1", ai.line, ai.exchanger);
        firmware.connectSerial("COM2", dio.line, dio.exchanger);
        firmware.connectSerial("COM3", ao.line, ao.exchanger);
        for (const char* text : {"COM1,115200,N,8,1", "COM2,115200,N,8,1", "COM3,115200,N,8,1"}) {
            const std::string s = text;
            const GuestAddress at = guest.ram(s.size() + 1);
            std::vector<std::uint8_t> bytes(s.begin(), s.end());
            bytes.push_back(0);
            guest.writeBytes(at, bytes);
            guest.callServed("uart_Open", {at});
        }
    }
    // A word of the image's memory, first filled with a pattern no reply stores.
    GuestAddress word() {
        const GuestAddress at = guest.ram(4);
        guest.write32(at, 0xABABABAB);
        return at;
    }
    std::uint32_t call(const std::string& name, std::initializer_list<std::uint32_t> args) {
        return guest.callServed(name, args);
    }
    std::string why(const std::string& name) {
        const auto r = guest.servedRecords(name);
        return r.back().value("why", "");
    }

    static panelsim::ModuleConfig analogInputs() {
        panelsim::ModuleConfig config;
        config.channels[2] = panelsim::ConstantSource{-2.5};
        config.channels[5] = panelsim::ConstantSource{-0.0001};
        return config;
    }
    panelsim::AnalogInputDevice aiDevice{analogInputs()};
    panelsim::DigitalIoDevice dioDevice;
    panelsim::AnalogOutputDevice aoDevice;
    Wired ai{aiDevice};
    Wired dio{dioDevice};
    Wired ao{aoDevice};
};

TEST_F(RemoteIoTest, DigitalOutputsInputsLatchesAndCounters) {
    auto& model = dioDevice.model();
    EXPECT_EQ(call("vexa_WriteDO", {2, 1, 0x81}), kDone) << why("vexa_WriteDO");
    EXPECT_EQ(model.outputs(), 0x81);
    EXPECT_EQ(call("vexa_WriteDOBit", {2, 1, 1, 7}), kDone); // any non-zero is on
    EXPECT_EQ(call("vexa_WriteDOBit", {2, 1, 0, 0}), kDone);
    EXPECT_EQ(model.outputs(), 0x82);

    model.setInput(4, panelsim::SteadyInput{true}, guest.clock().microseconds());
    model.setInput(4, panelsim::SteadyInput{false}, guest.clock().microseconds() + 1);
    model.setInput(6, panelsim::SteadyInput{true}, guest.clock().microseconds() + 2);
    guest.clock().advanceMicroseconds(10);
    const GuestAddress outputs = word();
    const GuestAddress inputs = word();
    EXPECT_EQ(call("vexa_ReadDIO", {2, 1, outputs, inputs}), kDone);
    EXPECT_EQ(guest.read32(outputs), 0x82u);
    EXPECT_EQ(guest.read32(inputs), 0x40u);
    const GuestAddress wentOn = word();
    const GuestAddress wentOff = word();
    EXPECT_EQ(call("vexa_ReadDIOLatch", {2, 1, wentOn, wentOff}), kDone);
    EXPECT_EQ(guest.read32(wentOn), 0x50u);
    EXPECT_EQ(guest.read32(wentOff), 0x10u);
    EXPECT_EQ(call("vexa_ClearDILatch", {2, 1}), kDone);
    EXPECT_EQ(call("vexa_ReadDILatch", {2, 1, wentOn}), kDone);
    EXPECT_EQ(guest.read32(wentOn), 0u);
    EXPECT_EQ(model.offLatch(guest.clock().microseconds()), 0x10); // the other latch stays

    model.setCounter(4, 0xFFFFFFFF, guest.clock().microseconds());
    model.setInput(4, panelsim::SteadyInput{true}, guest.clock().microseconds() + 1);
    guest.clock().advanceMicroseconds(10);
    const GuestAddress count = word();
    const GuestAddress overflowed = word();
    EXPECT_EQ(call("vexa_ReadDICNT", {2, 1, 4, count}), kDone);
    EXPECT_EQ(guest.read32(count), 0u);
    EXPECT_EQ(call("vexa_ReadCNTOverflow", {2, 1, 4, overflowed}), kDone);
    EXPECT_EQ(guest.read32(overflowed), 1u);
    EXPECT_EQ(call("vexa_ReadCNT", {2, 1, 6, count}), kDone);
    EXPECT_EQ(guest.read32(count), 1u);
    EXPECT_EQ(call("vexa_ClearDICNT", {2, 1, 6}), kDone);
    EXPECT_EQ(call("vexa_ClearCNT", {2, 1, 4}), kDone);
    EXPECT_EQ(model.counter(6, guest.clock().microseconds()), 0u);
    EXPECT_FALSE(model.overflowed(4, guest.clock().microseconds()));
}

TEST_F(RemoteIoTest, AnalogOutputsAndInputsInEveryForm) {
    EXPECT_EQ(call("vexa_WriteAO", {3, 1, 2, bits(7.25f)}), kDone) << why("vexa_WriteAO");
    EXPECT_EQ(aoDevice.model().output(2), 7.25f);
    const GuestAddress value = word();
    EXPECT_EQ(call("vexa_ReadAO", {3, 1, 2, value}), kDone);
    EXPECT_EQ(guest.read32(value), bits(7.25f));

    EXPECT_EQ(call("vexa_ReadAI", {1, 1, 2, value}), kDone);
    EXPECT_EQ(guest.read32(value), bits(-2.5f));
    EXPECT_EQ(call("vexa_ReadAIHex", {1, 1, 5, value}), kDone);
    EXPECT_EQ(guest.read32(value), 0u); // -0.0001 of full scale 10 rounds to code 0
    EXPECT_EQ(call("vexa_ReadAIHex", {1, 1, 2, value}), kDone);
    EXPECT_EQ(guest.read32(value), static_cast<std::uint32_t>(-8192)); // sign-extended
    const GuestAddress codes = guest.ram(32);
    EXPECT_EQ(call("vexa_ReadAIAllHex", {1, 1, codes}), kDone);
    EXPECT_EQ(guest.read32(codes + 8), static_cast<std::uint32_t>(-8192));
    EXPECT_EQ(guest.read32(codes + 28), 0u);
}

TEST_F(RemoteIoTest, ARefusalFailsTheCallAndTheLastErrorSaysWhy) {
    const GuestAddress code = word();
    // Out of the range, a channel the module lacks, a command of another type.
    const std::vector<std::pair<std::vector<std::uint32_t>, std::uint32_t>> refused{
        {{3, 1, 0, bits(10.5f)}, 3},
        {{3, 1, 0, bits(std::nanf(""))}, 3},
        {{3, 1, 9, bits(1.0f)}, 2},
    };
    for (const auto& [args, error] : refused) {
        EXPECT_EQ(call("vexa_WriteAO", {args[0], args[1], args[2], args[3]}), kFailed);
        EXPECT_NE(why("vexa_WriteAO").find("refused"), std::string::npos);
        EXPECT_EQ(call("vexa_GetLastError", {3, 1, code}), kDone);
        EXPECT_EQ(guest.read32(code), error);
    }
    EXPECT_EQ(aoDevice.model().output(0), 0.0f);
    EXPECT_EQ(call("vexa_ReadDI", {3, 1, code}), kFailed);
    EXPECT_EQ(call("vexa_GetLastError", {3, 1, code}), kDone);
    EXPECT_EQ(guest.read32(code), 1u);
    EXPECT_EQ(call("vexa_SetLastError", {3, 1, 0x7E}), kDone);
    EXPECT_EQ(aoDevice.model().lastError(), 0x7E);
    EXPECT_EQ(call("vexa_ClearLastError", {3, 1}), kDone);
    EXPECT_EQ(aoDevice.model().lastError(), 0);
}

TEST_F(RemoteIoTest, WhatTheFrameCannotCarryFailsBeforeAnyRequest) {
    const GuestAddress at = word();
    const std::vector<std::pair<const char*, std::vector<std::uint32_t>>> calls{
        {"vexa_WriteDO", {2, 1, 0x10000}},  {"vexa_WriteDOBit", {2, 1, 16, 1}},
        {"vexa_ReadDICNT", {2, 1, 16, at}}, {"vexa_ClearCNT", {2, 1, 99}},
        {"vexa_SetLastError", {2, 1, 256}}, {"vexa_ReadAI", {1, 1, 0xFFFFFFFF, at}},
        {"vexa_ReadDO", {2, 1, 0}},         {"vexa_ReadDIO", {2, 1, at, 0}},
        {"vexa_ReadDI", {2, 300, at}},      {"vexa_ReadDI", {4, 1, at}},
    };
    const std::size_t before = firmware.serialRecords().size();
    for (const auto& [name, a] : calls) {
        EXPECT_EQ(call(name, {a[0], a[1], a[2], a.size() > 3 ? a[3] : 0}), kFailed) << name;
        EXPECT_FALSE(why(name).empty()) << name;
    }
    EXPECT_EQ(firmware.serialRecords().size(), before);
    EXPECT_EQ(guest.read32(at), 0xABABABABu);
    // A pointer into no memory is the image's fault, not a failed call.
    EXPECT_THROW(call("vexa_ReadDIO", {2, 1, at, 0x50000000}), panelsim::GuestFault);
    EXPECT_EQ(firmware.serialRecords().size(), before);
}

TEST_F(RemoteIoTest, ADamagedAnswerFailsTheCallButTheWriteWasDone) {
    dioDevice.model().wire().faults.push_back({panelsim::ModuleFault::Garbage, 0, std::nullopt});
    EXPECT_EQ(call("vexa_WriteDO", {2, 1, 0x0F}), kFailed);
    EXPECT_EQ(dioDevice.model().outputs(), 0x0F);
    const GuestAddress at = word();
    EXPECT_EQ(call("vexa_ReadDO", {2, 1, at}), kFailed);
    EXPECT_EQ(guest.read32(at), 0xABABABABu);
    // A reply of another form than the request's (a mask for a count) is no answer either.
    dioDevice.model().wire().faults.clear();
    EXPECT_EQ(call("vexa_ReadAI", {2, 1, 0, at}), kFailed); // the DIO module refuses RD
}

} // namespace
} // namespace fake
