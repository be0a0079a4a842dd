// The image's Modbus calls on guest memory: what the master stores, what a slave serves from
// the image's buffers or the platform's, and buffers outside memory as guest faults.
#include <gtest/gtest.h>

#include "fake_guest.h"
#include "sim/module/modbus_slave_model.h"
#include "sim/resident/guest_layout.h"
#include "sim/resident/modbus_services.h"
#include "tests/unit/sim/module/modbus_wire_fake.h"

namespace {

using namespace panelsim;
using fake::FakeGuest;
using modbus::FakeWire;

class OnePort : public ModbusPortAccess {
  public:
    std::optional<Port> port(std::uint32_t handle) override {
        if (handle != 2) {
            return std::nullopt;
        }
        SerialSettings s;
        s.baud = 19200;
        return Port{plugged ? &wire : nullptr, s, 100};
    }
    FakeWire wire{521}; // 10 bits at 19200 baud
    bool plugged = true;
};

struct ModbusCalls : ::testing::Test {
    FakeGuest guest;
    OnePort port;
    ModbusServices services{guest, guest, port};
    ModbusSlaveModel slave{[] {
        ModbusSlaveConfig c;
        c.address = 4;
        c.sizes = {16, 16, 16, 16};
        c.values = {{modbus::Table::HoldingRegisters, 1, 0xA1B2},
                    {modbus::Table::Coils, 3, 1},
                    {modbus::Table::Coils, 9, 1}};
        return c;
    }()};
    std::string why;

    ModbusCalls() {
        port.wire.peer = [this](FakeWire& w, const FakeWire::Sent& s) {
            if (const auto out = slave.respond(s.bytes, std::nullopt, s.done)) {
                w.put(out->bytes, s.done + 2000);
            }
        };
    }
};

TEST_F(ModbusCalls, AReadStoresOnlyWhenTheSlaveAnswered) {
    const GuestAddress values = guest.ram(8);
    guest.writeBytes(values, {0xEE, 0xEE, 0xEE, 0xEE});
    EXPECT_EQ(services.readRegisters(2, 4, 3, 1, 2, values, &why), modbus::kOk) << why;
    EXPECT_EQ(guest.bytes(values, 4), (std::vector<std::uint8_t>{0xB2, 0xA1, 0, 0}));
    const std::uint64_t before = guest.clock().microseconds();
    EXPECT_GT(before, 0U); // the exchange took its time on the line

    guest.writeBytes(values, {0xEE, 0xEE, 0xEE, 0xEE});
    EXPECT_EQ(services.readRegisters(2, 4, 3, 15, 2, values, &why), modbus::kIllegalDataAddress);
    EXPECT_EQ(services.readRegisters(2, 5, 3, 0, 2, values, &why), modbus::kTimeout);
    EXPECT_EQ(guest.clock().microseconds() - before >= 100'000, true);
    EXPECT_EQ(guest.bytes(values, 4), (std::vector<std::uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));

    const GuestAddress bits = guest.ram(2);
    guest.writeBytes(bits, {0xFF, 0xFF});
    EXPECT_EQ(services.readBits(2, 4, 1, 0, 10, bits, &why), modbus::kOk) << why;
    EXPECT_EQ(guest.bytes(bits, 2), (std::vector<std::uint8_t>{0x08, 0x02}));
}

TEST_F(ModbusCalls, WritesReachTheSlaveAndBroadcastsAreNotAnswered) {
    const GuestAddress values = guest.ram(4);
    guest.writeBytes(values, {0x34, 0x12, 0x78, 0x56});
    EXPECT_EQ(services.writeRegisters(2, 4, 16, 6, 2, values, &why), modbus::kOk) << why;
    EXPECT_EQ(slave.values(modbus::Table::HoldingRegisters)[7], 0x5678);
    const GuestAddress bit = guest.ram(1);
    guest.writeBytes(bit, {1});
    EXPECT_EQ(services.writeBits(2, 0, 5, 12, 1, bit, &why), modbus::kOk) << why;
    EXPECT_EQ(slave.values(modbus::Table::Coils)[12], 1);
}

TEST_F(ModbusCalls, ArgumentsAreCheckedBeforeAnythingIsSent) {
    const GuestAddress values = guest.ram(256);
    struct Case {
        std::uint32_t handle, slave, function, start, count;
        std::int32_t status;
    };
    const Case cases[] = {
        {1, 4, 3, 0, 1, modbus::kNoPort},          {2, 4, 4 + 1, 0, 1, modbus::kBadArgument},
        {2, 0, 3, 0, 1, modbus::kBadArgument},     {2, 248, 3, 0, 1, modbus::kBadArgument},
        {2, 4, 3, 0, 0, modbus::kBadArgument},     {2, 4, 3, 0, 126, modbus::kBadArgument},
        {2, 4, 3, 65535, 2, modbus::kBadArgument}, {2, 4, 3, 70000, 1, modbus::kBadArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            services.readRegisters(c.handle, c.slave, c.function, c.start, c.count, values, &why),
            c.status)
            << c.slave << " " << c.function << " " << c.count;
    }
    EXPECT_EQ(services.writeRegisters(2, 4, 6, 0, 2, values, &why), modbus::kBadArgument);
    EXPECT_TRUE(port.wire.sent.empty());
}

TEST_F(ModbusCalls, ABufferOutsideMemoryIsAGuestFaultNamingTheBuffer) {
    const GuestAddress end = FakeGuest::kRamEnd - 4;
    EXPECT_THROW(services.readRegisters(2, 4, 3, 0, 3, end, &why), GuestFault);
    EXPECT_THROW(services.writeBits(2, 4, 15, 0, 100, 0, &why), GuestFault);
    try {
        services.registerSlave(2, 0x70000000, &why);
        FAIL();
    } catch (const GuestFault& e) {
        EXPECT_NE(std::string(e.what()).find("slave record at 0x70000000"), std::string::npos);
    }
    EXPECT_TRUE(port.wire.sent.empty());
}

std::vector<std::uint8_t> record(std::uint32_t address, std::vector<std::uint32_t> words) {
    words.insert(words.begin(), address);
    std::vector<std::uint8_t> out;
    for (const std::uint32_t w : words) {
        for (int k = 0; k < 4; ++k) {
            out.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
        }
    }
    return out;
}

TEST_F(ModbusCalls, ASlaveServesTheImagesBuffersAndThePlatformsOwn) {
    const GuestAddress holding = guest.ram(20);
    guest.writeBytes(holding, {0x11, 0x00, 0x22, 0x00});
    const GuestAddress slaveRecord = guest.ram(panelsim::guest_layout::ModbusSlave::kBytes);
    // Coils from the platform, no discrete inputs, ten holding registers of the image's.
    guest.writeBytes(slaveRecord, record(7, {0, 64, 0, 0, holding, 10, 0, 0}));
    EXPECT_EQ(services.registerSlave(2, slaveRecord, &why), modbus::kOk) << why;
    const GuestAddress coils = services.buffer(2, 1);
    EXPECT_NE(coils, 0U);
    EXPECT_EQ(services.buffer(2, 2), 0U);
    EXPECT_EQ(services.buffer(2, 3), holding);

    port.wire.peer = nullptr;
    port.wire.put(modbus::encodeFrame(
                      7, modbus::encodeRequest({modbus::kReadHoldingRegisters, 0, 2, {}, {}})),
                  0);
    port.wire.put(
        modbus::encodeFrame(7, modbus::encodeRequest({modbus::kWriteSingleCoil, 9, 1, {1}, {}})),
        20'000);
    port.wire.put(
        modbus::encodeFrame(7, modbus::encodeRequest({modbus::kReadDiscreteInputs, 0, 1, {}, {}})),
        40'000);
    guest.clock().advanceMicroseconds(60'000);
    EXPECT_EQ(services.processCommands(2, 0, &why), 3);
    ASSERT_EQ(port.wire.sent.size(), 3U);
    EXPECT_EQ(port.wire.sent[0].bytes,
              modbus::encodeFrame(7, std::string("\x03\x04\x00\x11\x00\x22", 6)));
    EXPECT_EQ(guest.bytes(coils + 1, 1), std::vector<std::uint8_t>{0x02});
    EXPECT_EQ(port.wire.sent[2].bytes, modbus::encodeFrame(7, "\x82\x02"));

    EXPECT_EQ(services.processCommands(3, 0, &why), modbus::kNoPort);
    guest.writeBytes(slaveRecord, record(0, {}));
    EXPECT_EQ(services.registerSlave(2, slaveRecord, &why), modbus::kBadArgument);
    guest.writeBytes(slaveRecord, record(7, {0, 4097, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(services.registerSlave(2, slaveRecord, &why), modbus::kBadArgument);
}

TEST_F(ModbusCalls, AnUnpluggedPortTimesOut) {
    port.plugged = false;
    const GuestAddress values = guest.ram(2);
    EXPECT_EQ(services.readRegisters(2, 4, 3, 0, 1, values, &why), modbus::kTimeout);
    EXPECT_EQ(guest.clock().microseconds(), 100'000U);
}

} // namespace
