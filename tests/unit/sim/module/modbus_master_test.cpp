// The panel as a Modbus master and as a slave on a line on virtual time: what is taken as the
// reply, what is dropped, when each call is over.
#include <gtest/gtest.h>

#include <map>

#include "sim/module/modbus_master.h"
#include "sim/module/modbus_slave_model.h"
#include "sim/module/modbus_slave_port.h"
#include "tests/unit/sim/module/modbus_wire_fake.h"

namespace panelsim::modbus {
namespace {

// One character is 100 µs: 10 bits at 100000 baud, where the silence is 1750 µs and the
// longest gap inside a frame 750 µs.
constexpr std::uint64_t kSilence = 1750;
constexpr std::uint64_t kWait = 50'000; // the port's time-out

struct Bench {
    FakeWire wire;
    ModbusMaster master;
    ModbusSlaveModel slave{[] {
        ModbusSlaveConfig c;
        c.address = 9;
        c.values = {{Table::HoldingRegisters, 4, 0x1234}, {Table::HoldingRegisters, 5, 42}};
        return c;
    }()};
    // How the peer turns the slave's answer into bytes: (reply) -> bytes and gaps.
    std::function<void(std::string&, std::vector<std::uint64_t>&)> mangle;
    std::uint64_t turnaround = 300;

    Bench() {
        master.configure(100'000, 10);
        wire.peer = [this](FakeWire& w, const FakeWire::Sent& s) {
            const auto out = slave.respond(s.bytes, std::nullopt, s.done);
            if (!out) {
                return;
            }
            std::string bytes = out->bytes;
            std::vector<std::uint64_t> gaps;
            if (mangle) {
                mangle(bytes, gaps);
            }
            w.put(bytes, s.done + kSilence + turnaround, gaps);
        };
    }
    MasterResult read(std::uint8_t address, std::uint16_t start, std::uint16_t count,
                      std::uint64_t now = 10'000) {
        return master.transact(wire, address, {kReadHoldingRegisters, start, count, {}, {}}, kWait,
                               now);
    }
};

TEST(ModbusMasterCall, AReadEndsAtItsReplysSilence) {
    Bench b;
    const MasterResult r = b.read(9, 4, 2);
    ASSERT_EQ(r.status, kOk) << r.why;
    EXPECT_EQ(r.values, (std::vector<std::uint16_t>{0x1234, 42}));
    ASSERT_EQ(b.wire.sent.size(), 1U);
    EXPECT_EQ(b.wire.sent[0].start, 10'000U);
    // Request 8 bytes, the slave's turnaround, reply 9 bytes, then its silence.
    EXPECT_EQ(r.endMicroseconds, 10'000 + 800 + kSilence + 300 + 900 + kSilence);
}

TEST(ModbusMasterCall, EachWayOfFailingHasItsResult) {
    struct Case {
        const char* what;
        std::function<void(Bench&)> setUp;
        std::int32_t status;
    };
    const Case cases[] = {
        {"silence",
         [](Bench& b) {
             b.slave.setFault({ModbusFault::Silence, 0, {}});
         },
         kTimeout},
        {"bad crc",
         [](Bench& b) {
             b.slave.setFault({ModbusFault::BadCrc, 0, {}});
         },
         kBadReply},
        {"other slave",
         [](Bench& b) {
             b.slave.setFault({ModbusFault::WrongAddress, 0, {}});
         },
         kBadReply},
        {"exception",
         [](Bench& b) {
             b.slave.setFault({ModbusFault::Exception, 0, {}});
         },
         kSlaveDeviceBusy},
        {"past the table", [](Bench&) {}, kIllegalDataAddress},
        {"gap inside",
         [](Bench& b) {
             b.mangle = [](std::string&, std::vector<std::uint64_t>& gaps) {
                 gaps = {0, 0, 0, 751};
             };
         },
         kBadReply},
        {"cut short",
         [](Bench& b) {
             b.mangle = [](std::string& bytes, std::vector<std::uint64_t>&) { bytes.resize(3); };
         },
         kBadReply},
        {"after the time-out", [](Bench& b) { b.turnaround = kWait; }, kTimeout},
    };
    for (const Case& c : cases) {
        Bench b;
        c.setUp(b);
        const MasterResult r = b.read(9, c.status == kIllegalDataAddress ? 999 : 4, 2);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.why;
        EXPECT_TRUE(r.values.empty()) << c.what;
        if (r.status < 0) {
            // A failure waits out the time-out from the request's end.
            EXPECT_EQ(r.endMicroseconds, 10'000 + 800 + kWait) << c.what;
        }
    }
}

TEST(ModbusMasterCall, ADroppedFrameDoesNotHideTheRightReplyAfterIt) {
    Bench b;
    b.wire.peer = [&](FakeWire& w, const FakeWire::Sent& s) {
        std::string noise = encodeFrame(9, std::string("\x03\x04\x00\x01\x00\x02", 6));
        noise[2] = 'x';
        w.put(noise, s.done + kSilence);
        w.put(b.slave.respond(s.bytes, std::nullopt, 0)->bytes, s.done + 3 * kSilence + 800);
    };
    const MasterResult r = b.read(9, 4, 2);
    EXPECT_EQ(r.status, kOk) << r.why;
    EXPECT_EQ(b.master.counters().crcErrors, 1U);
}

TEST(ModbusMasterCall, ABroadcastWaitsForNoReplyAndARequestKeepsTheSilenceBeforeIt) {
    Bench b;
    const MasterResult r =
        b.master.transact(b.wire, kBroadcast, {kWriteSingleRegister, 7, 1, {5}, {}}, kWait, 0);
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.endMicroseconds, 800 + ModbusMaster::kTurnaroundMicroseconds);
    EXPECT_EQ(b.slave.values(Table::HoldingRegisters)[7], 5);

    // Bytes that come in before a request are thrown away, and the request waits for the
    // line to fall silent after them.
    b.wire.put("late reply", r.endMicroseconds);
    const std::uint64_t lastByte = r.endMicroseconds + 1000;
    const MasterResult next = b.read(9, 4, 1, lastByte + 100);
    EXPECT_EQ(next.status, kOk) << next.why;
    EXPECT_EQ(b.wire.sent.back().start, lastByte + kSilence);
}

TEST(ModbusMasterCall, ARequestThatCannotGoOutIsRefusedUnsent) {
    Bench b;
    EXPECT_EQ(b.read(9, 0, 126).status, kBadArgument);
    EXPECT_EQ(b.read(9, 65535, 2).status, kBadArgument);
    EXPECT_TRUE(b.wire.sent.empty());
}

TEST(ModbusMasterCall, TheSilentIntervalMovesTheEndOfAFrame) {
    Bench b;
    b.master.setSilentInterval(7000);
    b.wire.peer = [&](FakeWire& w, const FakeWire::Sent& s) {
        // A reply with a pause of 2000 µs inside: broken at the standard silence, whole at 7 ms.
        w.put(b.slave.respond(s.bytes, std::nullopt, 0)->bytes, s.done + 100, {0, 0, 2000});
    };
    EXPECT_EQ(b.read(9, 4, 2).status, kOk);
    b.master.setSilentInterval(0);
    EXPECT_EQ(b.read(9, 4, 2, 100'000).status, kBadReply);
}

struct MapTables : SlaveTables {
    std::uint32_t size(Table) const override { return 100; }
    std::uint16_t read(Table, std::uint16_t a) override { return a; }
    void write(Table, std::uint16_t a, std::uint16_t v) override { written[a] = v; }
    std::map<std::uint16_t, std::uint16_t> written;
};

TEST(ModbusSlaveCall, AnswersEveryWholeRequestThatHasComeIn) {
    FakeWire wire;
    ModbusSlavePort port;
    port.configure(100'000, 10);
    SlaveResponder responder(2);
    MapTables tables;
    wire.put(encodeFrame(2, encodeRequest({kReadInputRegisters, 10, 2, {}, {}})), 0);
    wire.put(encodeFrame(3, encodeRequest({kReadInputRegisters, 10, 2, {}, {}})), 3000);
    wire.put(encodeFrame(0, encodeRequest({kWriteSingleRegister, 1, 1, {77}, {}})), 6000);
    // At 7000 the broadcast is still coming: the call waits for its end, then answers.
    const SlaveProcessed p = port.process(wire, responder, tables, 0, 7000);
    EXPECT_EQ(p.taken, 2);
    EXPECT_EQ(p.replies, 1U);
    EXPECT_EQ(tables.written[1], 77);
    ASSERT_EQ(wire.sent.size(), 1U);
    EXPECT_EQ(wire.sent[0].bytes, encodeFrame(2, std::string("\x04\x04\x00\x0A\x00\x0B", 6)));
    EXPECT_EQ(wire.sent[0].start, 7000U); // its silence ended at 800 + 1750, long before
    EXPECT_EQ(p.endMicroseconds, 6000 + 800 + kSilence);
}

TEST(ModbusSlaveCall, WaitsForAFirstRequestOnlyAsLongAsItIsTold) {
    FakeWire wire;
    ModbusSlavePort port;
    port.configure(100'000, 10);
    SlaveResponder responder(2);
    MapTables tables;
    EXPECT_EQ(port.process(wire, responder, tables, 0, 100).taken, 0);
    const SlaveProcessed none = port.process(wire, responder, tables, 5000, 100);
    EXPECT_EQ(none.taken, 0);
    EXPECT_EQ(none.endMicroseconds, 5100U);
    wire.put(encodeFrame(2, encodeRequest({kReadCoils, 0, 3, {}, {}})), 8000);
    const SlaveProcessed one = port.process(wire, responder, tables, 5000, 6000);
    EXPECT_EQ(one.taken, 1);
    EXPECT_EQ(wire.sent.at(0).start, 8000 + 800 + kSilence);
}

// A peer that never falls silent (10 s of bytes back to back) holds neither call for long.
TEST(ModbusFlood, APeerThatNeverFallsSilentHoldsNoCallPastItsBound) {
    FakeWire wire;
    wire.put(std::string(100'000, '\x55'), 0);
    ModbusMaster master;
    master.configure(100'000, 10);
    const MasterResult r = master.transact(wire, 1, {kReadCoils, 0, 1, {}, {}}, kWait, 1000);
    EXPECT_EQ(r.status, kTimeout);
    EXPECT_LE(r.endMicroseconds, 1000 + kWait);
    EXPECT_TRUE(wire.sent.empty()); // the line was never quiet for a request

    ModbusSlavePort port;
    port.configure(100'000, 10);
    SlaveResponder responder(1);
    struct : SlaveTables {
        std::uint32_t size(Table) const override { return 0; }
        std::uint16_t read(Table, std::uint16_t) override { return 0; }
        void write(Table, std::uint16_t, std::uint16_t) override {}
    } none;
    const SlaveProcessed p = port.process(wire, responder, none, 0, r.endMicroseconds);
    EXPECT_EQ(p.taken, 0);
    // The longest frame and its silence past the call's start, at most.
    EXPECT_LE(p.endMicroseconds, r.endMicroseconds + 257 * 100 + kSilence + 1);
}

// A peer outside on the wall clock that keeps the line full: every look finds bytes just in.
class FloodWire : public ModbusWire {
  public:
    bool wallClock() const override { return true; }
    std::uint64_t send(std::string_view, std::uint64_t now, std::uint64_t, bool* closed) override {
        *closed = false;
        return now;
    }
    WireIn receive(std::uint64_t now, std::uint64_t, std::size_t maxBytes) override {
        WireIn in;
        in.bytes.assign(std::min<std::size_t>(maxBytes, 64), '\x55');
        in.arrivals.assign(in.bytes.size(), now + 1);
        in.endMicroseconds = now + 1;
        return in;
    }
};

TEST(ModbusFlood, AFloodOnTheWallClockEndsEachCallAtItsBound) {
    FloodWire wire;
    ModbusMaster master;
    master.configure(100'000, 10);
    const MasterResult r = master.transact(wire, 1, {kReadCoils, 0, 1, {}, {}}, kWait, 0);
    EXPECT_EQ(r.status, kTimeout);
    ModbusSlavePort port;
    port.configure(100'000, 10);
    SlaveResponder responder(1);
    struct : SlaveTables {
        std::uint32_t size(Table) const override { return 0; }
        std::uint16_t read(Table, std::uint16_t) override { return 0; }
        void write(Table, std::uint16_t, std::uint16_t) override {}
    } none;
    EXPECT_EQ(port.process(wire, responder, none, 0, 0).taken, 0);
}

} // namespace
} // namespace panelsim::modbus
