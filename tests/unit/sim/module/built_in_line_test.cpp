// A built-in device on its line on virtual time: byte timing, the module protocol's time-outs
// and faults as the panel sees them, a device that speaks first, bounded buffers, saved state.
#include "sim/module/built_in_line.h"

#include <gtest/gtest.h>

#include "sim/base/state_stream.h"
#include "sim/module/analog_input_device.h"
#include "sim/module/device_types.h"
#include "sim/module/module_exchange.h"
#include "sim/serial/serial_backends.h"

namespace panelsim {
namespace {

SerialSettings settings(std::uint32_t baud, char parity, int data, int stop) {
    SerialSettings s;
    s.baud = baud;
    s.parity = parity;
    s.dataBits = data;
    s.stopBits = stop;
    return s;
}

TEST(ByteTiming, FramingAndBaud) {
    struct Case {
        SerialSettings s;
        std::size_t bytes;
        unsigned bits;
        std::uint64_t micros;
    };
    for (const auto& c : {
             Case{settings(115200, 'N', 8, 1), 10, 10, 868}, // 100 bits: 868.05 us
             Case{settings(115200, 'N', 8, 1), 1, 10, 86},
             Case{settings(9600, 'N', 8, 1), 10, 10, 10416},
             Case{settings(9600, 'E', 8, 1), 10, 11, 11458},
             Case{settings(9600, 'O', 7, 2), 10, 11, 11458},
             Case{settings(9600, 'N', 5, 1), 10, 7, 7291},
             Case{settings(300, 'N', 8, 2), 3, 11, 110000},
             Case{settings(115200, 'N', 8, 1), 0, 10, 0},
         }) {
        EXPECT_EQ(bitsPerByte(c.s), c.bits);
        EXPECT_EQ(byteTimeMicroseconds(c.bytes, c.s), c.micros)
            << c.s.baud << c.s.parity << c.s.dataBits << c.s.stopBits;
    }
}

TEST(ByteTiming, PartsOfAMicrosecondSumToTheBytesTrueTimes) {
    // Every rate uart_Open takes has a whole number of parts per bit: n bytes summed one by
    // one end exactly where n bytes at once do.
    for (const std::uint32_t baud :
         {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u}) {
        for (const auto& s : {settings(baud, 'N', 8, 1), settings(baud, 'E', 7, 2)}) {
            const std::uint64_t parts = byteParts(s);
            EXPECT_EQ(parts * s.baud % (bitsPerByte(s) * 1'000'000), 0U) << baud;
            WireTime t = WireTime::at(1000);
            for (std::size_t n = 1; n <= 300; ++n) {
                t = t.plusParts(parts);
                ASSERT_EQ(t.microseconds, 1000 + byteTimeMicroseconds(n, s)) << baud << " " << n;
            }
        }
    }
}

TEST(ByteTiming, RejectsImpossibleSettings) {
    for (const auto& s :
         {settings(0, 'N', 8, 1), settings(9600, 'X', 8, 1), settings(9600, 'N', 9, 1),
          settings(9600, 'N', 4, 1), settings(9600, 'N', 8, 3)}) {
        EXPECT_THROW(validateSettings(s), SerialError);
        AnalogInputDevice device;
        EXPECT_THROW(BuiltInLine(device).configure(s), SerialError);
    }
}

// The analog-input module on its line, read as the panel reads it. Each exchange starts a
// second after the one before: a line's time only goes forward.
class ModuleLineTest : public ::testing::Test {
  protected:
    ModuleLineTest() : line_(device_), exchanger_(line_) {
        for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
            model().setChannelValue(ch, static_cast<double>(ch));
        }
        line_.configure(settings(115200, 'N', 8, 1));
    }
    ModuleModel& model() { return device_.model(); }
    SerialExchange readAll(std::uint64_t timeout = 200'000) {
        now_ += 1'000'000;
        return exchanger_.exchange(protocol::encodeReadAll(1, false), timeout, now_);
    }
    SerialExchange readAllAt(std::uint64_t now, std::uint64_t timeout = 200'000) {
        now_ = now;
        return exchanger_.exchange(protocol::encodeReadAll(1, false), timeout, now_);
    }

    AnalogInputDevice device_;
    BuiltInLine line_;
    LineExchanger exchanger_;
    std::uint64_t now_ = 0;
};

TEST_F(ModuleLineTest, ReplyTimedByteByByte) {
    const std::string request = protocol::encodeReadAll(1, false);
    const std::string reply = protocol::encodeReply(1, model().sample(0), false);
    const auto x = readAll();
    EXPECT_FALSE(x.timedOut);
    EXPECT_EQ(x.reply, reply);
    EXPECT_EQ(x.elapsedMicroseconds, (request.size() + reply.size()) * 10 * 1'000'000 / 115200 +
                                         ModuleModel::kTurnaroundMicroseconds);

    // Slower line, same bytes: longer.
    line_.configure(settings(9600, 'E', 8, 1));
    EXPECT_EQ(readAll().elapsedMicroseconds,
              (request.size() + reply.size()) * 11 * 1'000'000 / 9600 +
                  ModuleModel::kTurnaroundMicroseconds);
}

TEST_F(ModuleLineTest, AReplyLaterThanTheTimeOutIsCut) {
    const std::uint64_t full = readAll().elapsedMicroseconds;
    const auto exact = readAll(full);
    EXPECT_FALSE(exact.timedOut); // complete right at the time-out counts
    const auto cut = readAll(full - 1);
    EXPECT_TRUE(cut.timedOut);
    EXPECT_EQ(cut.elapsedMicroseconds, full - 1);
    EXPECT_FALSE(cut.reply.empty());
    EXPECT_EQ(cut.reply.find('\r'), std::string::npos); // the last byte did not make it
    const auto none = readAll(100);                     // not even the request fits
    EXPECT_TRUE(none.timedOut);
    EXPECT_EQ(none.elapsedMicroseconds, 100U);
    EXPECT_TRUE(none.reply.empty());
}

TEST(ModuleLine, FaultsAsThePanelSeesThem) {
    struct Case {
        const char* fault;
        bool timedOut;
        bool parses;
    };
    for (const auto& c :
         {Case{"silence", true, false}, Case{"late", true, false}, Case{"truncated", true, false},
          Case{"garbage", false, false}, Case{"wrong-address", false, false},
          Case{"bad-checksum", false, false}}) {
        SCOPED_TRACE(c.fault);
        AnalogInputDevice device;
        BuiltInLine line(device);
        LineExchanger exchanger(line);
        const auto readAll = [&](std::uint64_t now) {
            return exchanger.exchange(protocol::encodeReadAll(1, false), 200'000, now);
        };
        device.model().setFaultFromText(std::string(c.fault) + "@1-2");
        const auto before = readAll(500'000);
        EXPECT_TRUE(protocol::parseReadAllReply(before.reply, 1, false));
        const auto during = readAll(1'500'000);
        EXPECT_EQ(during.timedOut, c.timedOut);
        if (c.timedOut) {
            EXPECT_EQ(during.elapsedMicroseconds, 200'000U);
        }
        EXPECT_EQ(protocol::parseReadAllReply(during.reply, 1, false).has_value(), c.parses);
        EXPECT_TRUE(protocol::parseReadAllReply(readAll(2'000'000).reply, 1, false));
    }
}

TEST_F(ModuleLineTest, ALateReplyComesOnceThePanelHasGivenUpAndIsNeverTakenForTheNext) {
    model().setFaultFromText("late@0-1.5");
    const auto late = readAllAt(1'000'000);
    EXPECT_TRUE(late.timedOut);
    EXPECT_TRUE(late.reply.empty());
    // The reply starts as the panel gives up, and a reader who looks then finds it.
    const std::uint64_t gaveUp = now_ + 200'000;
    EXPECT_EQ(line_.waiting(gaveUp), 0U);
    const std::size_t replyBytes = protocol::encodeReply(1, model().sample(now_), false).size();
    EXPECT_EQ(line_.waiting(gaveUp + 100'000), replyBytes);
    // The next request (fault over) throws it away and gets its own answer.
    model().clearFaults();
    const auto next = readAllAt(gaveUp + 100'000);
    EXPECT_FALSE(next.timedOut);
    EXPECT_TRUE(protocol::parseReadAllReply(next.reply, 1, false));
}

TEST_F(ModuleLineTest, OtherAddressesTimeOut) {
    const auto x = exchanger_.exchange(protocol::encodeReadAll(2, false), 200'000, 0);
    EXPECT_TRUE(x.timedOut);
    EXPECT_TRUE(x.reply.empty());
    EXPECT_EQ(x.elapsedMicroseconds, 200'000U);
}

// A device of the test's own: it notes every byte with its time, answers each byte with
// `echo` copies of it, and, with a period, speaks first: "P" and its count, every period.
class ScriptedDevice final : public Device {
  public:
    std::string_view type() const override { return "scripted"; }
    std::string description() const override { return "scripted"; }
    void receive(char byte, WireTime at, DeviceOutputs& out) override {
        heard.emplace_back(byte, at.microseconds);
        if (echo > 0) {
            out.push_back({std::string(echo, byte), at, false});
        }
    }
    std::optional<WireTime> nextDue() const override {
        return period == 0 ? std::nullopt : std::optional(WireTime::at(next));
    }
    void advance(WireTime now, DeviceOutputs& out) override {
        acted.push_back(now.microseconds);
        out.push_back({"P" + std::to_string(acted.size()) + "\r", now, false});
        next += period;
    }
    std::vector<ControlSpec> controls() const override { return {}; }
    std::string control(const std::string&, const ControlArguments&, std::uint64_t) override {
        return {};
    }
    nlohmann::json state(std::uint64_t) const override { return nullptr; }
    void save(StateWriter&) const override {}
    void restore(StateReader&) override {}

    std::size_t echo = 0;
    std::uint64_t period = 0;
    std::uint64_t next = 0;
    std::vector<std::pair<char, std::uint64_t>> heard;
    std::vector<std::uint64_t> acted;
};

ReceiveRequest upTo(std::uint64_t now, std::uint64_t timeout, std::size_t most,
                    std::optional<char> terminator = std::nullopt) {
    ReceiveRequest r;
    r.nowMicroseconds = now;
    r.timeoutMicroseconds = timeout;
    r.maxBytes = most;
    r.terminator = terminator;
    return r;
}

TEST(BuiltInLine, TheDeviceSeesEachByteWhenItsLastBitIsInAndTheGapsBetween) {
    ScriptedDevice device;
    BuiltInLine line(device);
    line.configure(settings(9600, 'N', 8, 1)); // 1041.7 us a byte
    EXPECT_EQ(line.send("AB", 0, 0).doneMicroseconds, 2083U);
    EXPECT_EQ(line.send("C", 0, 0).doneMicroseconds, 3125U); // after what is still going out
    line.send("D", 10'000, 0);
    line.advanceTo(20'000);
    const std::vector<std::pair<char, std::uint64_t>> heard{
        {'A', 1041}, {'B', 2083}, {'C', 3125}, {'D', 11'041}};
    EXPECT_EQ(device.heard, heard);
}

TEST(BuiltInLine, ADeviceThatSpeaksFirstSaysWhenAndItsBytesArriveByTheirTimes) {
    ScriptedDevice device;
    device.period = 100'000;
    device.next = 100'000;
    BuiltInLine line(device);
    EXPECT_EQ(line.nextDueMicroseconds(), 100'000U);
    EXPECT_EQ(line.waiting(99'999), 0U);
    EXPECT_EQ(line.nextDueMicroseconds(), 100'000U);
    line.advanceTo(100'000);
    EXPECT_EQ(device.acted, std::vector<std::uint64_t>{100'000});
    EXPECT_EQ(line.nextDueMicroseconds(), 200'000U);
    // "P1\r" at 115200: 86.8 us a byte, from the moment it acted.
    EXPECT_EQ(line.waiting(100'086), 1U);
    EXPECT_EQ(line.waiting(100'260), 3U);
    const ReceiveResult first = line.receive([] {
        ReceiveRequest r = upTo(100'000, 1'000, 10);
        r.firstBytes = true;
        return r;
    }());
    EXPECT_EQ(first.bytes, "P");
    EXPECT_EQ(first.endMicroseconds, 100'086U);
    // Waiting runs the device's own schedule: the next poll comes within a longer wait.
    const ReceiveResult rest = line.receive(upTo(100'086, 150'000, 20));
    EXPECT_EQ(rest.bytes, "1\rP2\r");
    EXPECT_EQ(rest.arrivals.back(), 200'260U);
    EXPECT_FALSE(rest.complete);
    EXPECT_EQ(rest.endMicroseconds, 250'086U);
    EXPECT_EQ(device.acted, (std::vector<std::uint64_t>{100'000, 200'000}));
}

TEST(BuiltInLine, ATerminatorOrACountEndsAReceiveAndNothingAfterItIsTaken) {
    ScriptedDevice device;
    BuiltInLine line(device);
    device.echo = 2;
    line.send("ab\r", 0, 0);
    const ReceiveResult toCr = line.receive(upTo(0, 100'000, 100, '\r'));
    EXPECT_TRUE(toCr.complete);
    EXPECT_EQ(toCr.bytes, "aabb\r");
    EXPECT_EQ(toCr.endMicroseconds, toCr.arrivals.back());
    const ReceiveResult one = line.receive(upTo(toCr.endMicroseconds, 100'000, 1));
    EXPECT_TRUE(one.complete);
    EXPECT_EQ(one.bytes, "\r");
    // Nothing more comes: a wait runs out at its time-out, a look takes no time.
    EXPECT_EQ(line.receive(upTo(5'000, 0, 10)).endMicroseconds, 5'000U);
    const ReceiveResult none = line.receive(upTo(5'000, 2'000, 10));
    EXPECT_FALSE(none.complete);
    EXPECT_EQ(none.endMicroseconds, 7'000U);
}

TEST(BuiltInLine, ADeviceThatTalksWhileNobodyReadsLosesWhatDoesNotFit) {
    ScriptedDevice device;
    device.echo = 100;
    BuiltInLine line(device);
    line.send(std::string(100, 'x'), 0, 0); // 10,000 bytes back
    line.advanceTo(10'000'000);
    EXPECT_EQ(line.waiting(10'000'000), BuiltInLine::kMaxWaiting);
    EXPECT_EQ(line.lostBytes(), 10'000U - BuiltInLine::kMaxWaiting);
    // A panel that writes while no time passes loses what does not fit either.
    ScriptedDevice quiet;
    BuiltInLine busy(quiet);
    busy.send(std::string(BuiltInLine::kMaxSending + 10, 'y'), 0, 0);
    EXPECT_EQ(busy.lostBytes(), 10U);
}

TEST_F(ModuleLineTest, AStateTakenWhileAReplyIsOnItsWayGoesOnAsTheLineWould) {
    model().setFaultFromText("late");
    EXPECT_TRUE(readAllAt(1'000'000).timedOut);
    ASSERT_FALSE(line_.idle()); // the late reply is on its way
    StateWriter out;
    line_.save(out);
    device_.saveWire(out);
    AnalogInputDevice device;
    BuiltInLine line(device);
    StateReader in(out.bytes());
    line.restore(in);
    device.restoreWire(in);
    EXPECT_TRUE(in.atEnd());
    const auto original = line_.receive(upTo(1'200'000, 100'000, 500));
    const auto restored = line.receive(upTo(1'200'000, 100'000, 500));
    EXPECT_FALSE(original.bytes.empty());
    EXPECT_EQ(restored.bytes, original.bytes);
    EXPECT_EQ(restored.arrivals, original.arrivals);
    // A state cut short is refused.
    const std::vector<std::uint8_t> cut(out.bytes().begin(), out.bytes().end() - 1);
    StateReader shorter(cut);
    BuiltInLine other(device);
    EXPECT_THROW(
        {
            other.restore(shorter);
            device.restoreWire(shorter);
        },
        StateError);
}

TEST(DeviceWiring, NamesTheTypeAndItsSettings) {
    const auto wired = parseDeviceWiring("ai,address=0x1F,3=1.5,fault=silence@1-2");
    ASSERT_TRUE(wired);
    const auto device = makeDevice(*wired, "--com2");
    EXPECT_EQ(device->description(), "module model at address 1F");
    EXPECT_EQ(device->type(), "ai");
    EXPECT_EQ(device->state(0)["channels"][3], 1.5);
    EXPECT_EQ(device->state(1'500'000)["faults"], nlohmann::json::array({"silence"}));
    // The first panelsim's names for it.
    for (const char* name : {"sim", "model", "ai"}) {
        ASSERT_TRUE(parseDeviceWiring(name)) << name;
        EXPECT_EQ(makeDevice(*parseDeviceWiring(name), "--com1")->description(),
                  "module model at address 01");
    }
    // Host lines are no device.
    for (const char* host : {"pty", "pty:/tmp/x", "/dev/ttyUSB0", "tcp:h:1", "device:/x", ""}) {
        EXPECT_FALSE(parseDeviceWiring(host)) << host;
    }
}

TEST(DeviceWiring, ABadSettingIsOneLineNamingTheOption) {
    struct Case {
        const char* wiring;
        const char* says;
    };
    for (const auto& c : {Case{"ai,9=1", "--com2 '9=1': channel '9' is not 0 to 7"},
                          Case{"ai,address=300", "--com2 '300': expected 0 to 255"},
                          Case{"ai,fault=smoke", "--com2 'smoke': unknown fault 'smoke'"},
                          Case{"ai,speed=3", "no setting 'speed=3'"},
                          Case{"ai,checksum=maybe", "no setting 'checksum=maybe'"},
                          Case{"ai,module=/nonexistent.json", "/nonexistent.json"}}) {
        try {
            makeDevice(*parseDeviceWiring(c.wiring), "--com2");
            ADD_FAILURE() << c.wiring << " accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(OpenHostLine, RefusesWhatItCannotOpen) {
    for (const char* bad : {"", "modem", "tcp:", "tcp:host", "tcp::80", "tcp:host:0",
                            "tcp:host:65536", "tcp:host:80x", "device:"}) {
        EXPECT_THROW(openHostLine(bad), SerialError) << bad;
    }
    EXPECT_EQ(openHostLine("tcp:[::1]:5020").description, "tcp ::1:5020");
    try {
        openHostLine("/nonexistent/ttyUSB9");
        ADD_FAILURE() << "opened a missing device";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/ttyUSB9: cannot open"),
                  std::string::npos);
    }
}

} // namespace
} // namespace panelsim
