// Serial ports from their configuration text, time-outs, and the read of all eight analog
// inputs against a scripted line.
#include <bit>
#include <deque>

#include "resident_fixture.h"
#include "sim/module/protocol.h"
#include "sim/resident/serial_ports.h"

namespace fake {
namespace {

using panelsim::SerialExchange;
using panelsim::SerialSettings;

// A line whose exchanges answer from a script, remembering what they were asked.
class ScriptedLine : public panelsim::SerialLine, public panelsim::ModuleExchanger {
  public:
    void configure(const SerialSettings& s) override {
        if (s.baud == refusedBaud) {
            throw std::runtime_error("no such baud rate on this device");
        }
        settings.push_back(s);
    }
    panelsim::LineClock clock() const override { return panelsim::LineClock::Virtual; }
    panelsim::SendResult send(std::string_view, std::uint64_t now, std::uint64_t) override {
        return {now, false, false};
    }
    panelsim::ReceiveResult receive(const panelsim::ReceiveRequest& r) override {
        return {{}, {}, r.nowMicroseconds, false, false};
    }
    std::size_t waiting(std::uint64_t) override { return 0; }
    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t nowMicroseconds) override {
        requests.emplace_back(request);
        timeouts.push_back(timeoutMicroseconds);
        starts.push_back(nowMicroseconds);
        if (replies.empty()) {
            return {"", true, timeoutMicroseconds, 0};
        }
        SerialExchange next = replies.front();
        replies.pop_front();
        return next;
    }

    std::deque<SerialExchange> replies;
    std::uint32_t refusedBaud = 0;
    std::vector<SerialSettings> settings;
    std::vector<std::string> requests;
    std::vector<std::uint64_t> timeouts;
    std::vector<std::uint64_t> starts;
};

TEST(PortText, AcceptsWhatThePanelCanOpen) {
    struct Case {
        const char* text;
        unsigned number;
        std::uint32_t baud;
        char parity;
        int data, stop;
    };
    for (const Case& c : {Case{"COM1,115200,N,8,1", 1, 115200, 'N', 8, 1},
                          Case{"com2,9600,e,7,2", 2, 9600, 'E', 7, 2},
                          Case{"COM4, 19200 ,O , 8,1", 4, 19200, 'O', 8, 1},
                          Case{"COM3,1200,N,8,2", 3, 1200, 'N', 8, 2}}) {
        std::string why;
        const auto parsed = panelsim::parsePortText(c.text, &why);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << why;
        EXPECT_EQ(parsed->number, c.number) << c.text;
        EXPECT_EQ(parsed->settings.port, "COM" + std::to_string(c.number));
        EXPECT_EQ(parsed->settings.baud, c.baud) << c.text;
        EXPECT_EQ(parsed->settings.parity, c.parity) << c.text;
        EXPECT_EQ(parsed->settings.dataBits, c.data) << c.text;
        EXPECT_EQ(parsed->settings.stopBits, c.stop) << c.text;
    }
}

TEST(PortText, RefusesMalformedTextAndSaysWhy) {
    for (const char* text : {"",
                             "COM1",
                             "COM1,115200,N,8",
                             "COM1,115200,N,8,1,",
                             "COM5,115200,N,8,1",
                             "COM0,115200,N,8,1",
                             "COM12,115200,N,8,1",
                             "LPT1,115200,N,8,1",
                             "COM1,115201,N,8,1",
                             "COM1,0,N,8,1",
                             "COM1,-9600,N,8,1",
                             "COM1,,N,8,1",
                             "COM1,0x1C200,N,8,1",
                             "COM1,115200,X,8,1",
                             "COM1,115200,NN,8,1",
                             "COM1,115200,N,9,1",
                             "COM1,115200,N,5,1",
                             "COM1,115200,N,8,0",
                             "COM1,115200,N,8,1.5",
                             "COM1;115200;N;8;1",
                             "COM1,115200,N,8,1\tx"}) {
        std::string why;
        EXPECT_FALSE(panelsim::parsePortText(text, &why).has_value()) << '"' << text << '"';
        EXPECT_FALSE(why.empty()) << text;
    }
    EXPECT_FALSE(panelsim::parsePortText("COM1,115200,N,8,1" + std::string(60, ' ')).has_value());
}

class SerialTest : public ResidentTest {
  protected:
    SerialTest() { firmware.connectSerial("COM1", line, line); }
    std::uint32_t open(const std::string& text) {
        const GuestAddress at = guest.ram(text.size() + 1);
        guest.writeBytes(at, std::vector<std::uint8_t>(text.begin(), text.end()));
        guest.write8(at + static_cast<GuestAddress>(text.size()), 0);
        return guest.callServed("uart_Open", {at});
    }
    std::uint32_t readAll(std::uint32_t handle, std::uint32_t address, GuestAddress buffer) {
        return guest.callServed("vexa_ReadAIAll", {handle, address, buffer});
    }
    // A buffer of eight floats filled with a pattern that no reading produces.
    GuestAddress patternedBuffer() {
        const GuestAddress b = guest.ram(32);
        guest.writeBytes(b, std::vector<std::uint8_t>(32, 0xAB));
        return b;
    }
    std::vector<float> floats(GuestAddress b) {
        std::vector<float> out;
        for (unsigned i = 0; i < 8; ++i) {
            out.push_back(std::bit_cast<float>(guest.read32(b + 4 * i)));
        }
        return out;
    }

    ScriptedLine line;
};

TEST_F(SerialTest, OpeningGivesAHandlePerPortAndConfiguresTheLine) {
    EXPECT_EQ(open("COM1,115200,N,8,1"), 1u);
    ASSERT_EQ(line.settings.size(), 1u);
    EXPECT_EQ(line.settings[0].baud, 115200u);
    EXPECT_EQ(line.settings[0].parity, 'N');
    EXPECT_EQ(open("COM2,9600,E,7,2"), 2u);
    EXPECT_EQ(open("COM1,9600,O,8,2"), 1u); // the same port again: new settings, same handle
    EXPECT_EQ(line.settings.back().baud, 9600u);
    EXPECT_EQ(line.settings.back().stopBits, 2);
}

TEST_F(SerialTest, ARefusedTextGivesTheFailureHandleAndATraceOfWhy) {
    EXPECT_EQ(open("COM9,115200,N,8,1"), panelsim::ResidentFirmware::kBadHandle);
    EXPECT_EQ(guest.callServed("uart_Open", {0}), panelsim::ResidentFirmware::kBadHandle);
    const auto records = guest.servedRecords("uart_Open");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0]["why"].get<std::string>().find("COM9"), std::string::npos);
    EXPECT_TRUE(records[1].contains("why"));
    EXPECT_TRUE(line.settings.empty());
}

TEST_F(SerialTest, SettingsTheLineCannotTakeFailTheOpen) {
    line.refusedBaud = 460800;
    EXPECT_EQ(open("COM1,460800,N,8,1"), panelsim::ResidentFirmware::kBadHandle);
    EXPECT_NE(guest.servedRecords("uart_Open").back()["why"].get<std::string>().find("baud"),
              std::string::npos);
    EXPECT_EQ(guest.callServed("uart_SetTimeOut", {1, 200, 0}), 0u); // COM1 did not open
    EXPECT_EQ(open("COM1,115200,N,8,1"), 1u);
    EXPECT_EQ(open("COM1,460800,N,8,1"), panelsim::ResidentFirmware::kBadHandle);
    EXPECT_EQ(line.settings.back().baud, 115200u); // the open port keeps its settings
}

TEST_F(SerialTest, TimeOutIsInMillisecondsAndBadHandlesFail) {
    const std::uint32_t h = open("COM1,115200,N,8,1");
    EXPECT_EQ(guest.callServed("uart_SetTimeOut", {h, 200, 0}), 1u);
    for (std::uint32_t bad : {0u, 2u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(guest.callServed("uart_SetTimeOut", {bad, 200, 0}), 0u) << bad;
    }
    readAll(h, 1, patternedBuffer());
    ASSERT_EQ(line.timeouts.size(), 1u);
    EXPECT_EQ(line.timeouts[0], 200'000u);
}

TEST_F(SerialTest, AGoodReplyFillsTheBufferInChannelOrder) {
    const std::uint32_t h = open("COM1,115200,N,8,1");
    guest.callServed("uart_SetTimeOut", {h, 200, 0});
    const panelsim::protocol::Readings values{0.5f, -1.25f, 3e9f,   7.0f,
                                              0.0f, -0.99f, 100.0f, 42.5f};
    line.replies.push_back({panelsim::protocol::encodeReply(1, values, true), false, 3500});
    const GuestAddress buffer = patternedBuffer();
    guest.clock().advanceMicroseconds(1000);

    EXPECT_NE(readAll(h, 1, buffer), 0u);
    EXPECT_EQ(floats(buffer), std::vector<float>(values.begin(), values.end()));
    EXPECT_EQ(line.requests,
              (std::vector<std::string>{panelsim::protocol::encodeReadAll(1, true)}));
    EXPECT_EQ(line.starts[0], 1000u);
    EXPECT_EQ(guest.clock().microseconds(), 4500u); // the exchange's time has passed
    ASSERT_EQ(firmware.serialRecords().size(), 1u);
    EXPECT_TRUE(firmware.serialRecords()[0].accepted);
    EXPECT_EQ(firmware.serialRecords()[0].port, "COM1");
}

TEST_F(SerialTest, TimeALineWaitedBeforeSendingPassesAndTheRequestStartsAfterIt) {
    // A wall-clock line that first waited 50 ms for a late reply to go by.
    const std::uint32_t h = open("COM1,115200,N,8,1");
    line.replies.push_back(
        {panelsim::protocol::encodeReply(1, {1, 2, 3, 4, 5, 6, 7, 8}, false), false, 900, 50'000});
    guest.clock().advanceMicroseconds(1000);
    EXPECT_NE(readAll(h, 1, patternedBuffer()), 0u);
    EXPECT_EQ(guest.clock().microseconds(), 1000u + 50'000u + 900u);
    ASSERT_EQ(firmware.serialRecords().size(), 1u);
    EXPECT_EQ(firmware.serialRecords()[0].startMicroseconds, 51'000u);
}

TEST_F(SerialTest, AReplyWithoutChecksumIsAcceptedTooForAModuleSetUpWithoutOne) {
    const std::uint32_t h = open("COM1,115200,N,8,1");
    line.replies.push_back(
        {panelsim::protocol::encodeReply(1, {1, 2, 3, 4, 5, 6, 7, 8}, false), false, 100});
    const GuestAddress buffer = patternedBuffer();
    EXPECT_NE(readAll(h, 1, buffer), 0u);
    EXPECT_EQ(floats(buffer), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(SerialTest, EveryBadReplyIsAFailedReadThatLeavesTheBufferAlone) {
    const std::uint32_t h = open("COM1,115200,N,8,1");
    const panelsim::protocol::Readings values{1, 2, 3, 4, 5, 6, 7, 8};
    const std::string good = panelsim::protocol::encodeReply(1, values, true);
    std::string badSum = good;
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    const std::string sevenValues = good.substr(0, good.rfind(',')) + "\r";
    struct Case {
        const char* what;
        SerialExchange reply;
    };
    const std::vector<Case> cases{
        {"silence", {"", true, 200000}},
        {"truncated at the time-out", {good.substr(0, good.size() / 2), true, 200000}},
        {"truncated but terminated", {good.substr(0, good.size() / 2) + "\r", false, 900}},
        {"garbage", {"!#$%&()*/<>?@[]\r", false, 900}},
        {"wrong address", {panelsim::protocol::encodeReply(2, values, true), false, 900}},
        {"bad checksum", {badSum, false, 900}},
        {"seven readings", {sevenValues, false, 900}},
        {"refusal", {panelsim::protocol::encodeNak(1, true), false, 900}},
        {"no terminator", {good.substr(0, good.size() - 1), false, 900}},
    };
    for (const auto& c : cases) {
        line.replies.push_back(c.reply);
        const GuestAddress buffer = patternedBuffer();
        const std::uint64_t before = guest.clock().microseconds();
        EXPECT_EQ(readAll(h, 1, buffer), 0u) << c.what;
        EXPECT_EQ(guest.bytes(buffer, 32), std::vector<std::uint8_t>(32, 0xAB)) << c.what;
        EXPECT_EQ(guest.clock().microseconds() - before, c.reply.elapsedMicroseconds) << c.what;
        EXPECT_FALSE(firmware.serialRecords().back().accepted) << c.what;
        EXPECT_TRUE(guest.servedRecords("vexa_ReadAIAll").back().contains("why")) << c.what;
    }
}

TEST_F(SerialTest, CallsThatCannotBeMadeFailWithoutTouchingTheLine) {
    const std::uint32_t h = open("COM1,115200,N,8,1");
    const GuestAddress buffer = patternedBuffer();
    EXPECT_EQ(readAll(0, 1, buffer), 0u);   // failure handle of a refused open
    EXPECT_EQ(readAll(3, 1, buffer), 0u);   // a port never opened
    EXPECT_EQ(readAll(h, 256, buffer), 0u); // no such module address
    EXPECT_EQ(readAll(h, 0xFFFFFFFFu, buffer), 0u);
    EXPECT_EQ(readAll(h, 1, 0), 0u); // no buffer
    EXPECT_TRUE(line.requests.empty());
    EXPECT_EQ(guest.bytes(buffer, 32), std::vector<std::uint8_t>(32, 0xAB));
}

TEST_F(SerialTest, APortWithNothingPluggedInTimesOut) {
    const GuestAddress text = guest.ram(32);
    const std::string config = "COM2,115200,N,8,1";
    guest.writeBytes(text,
                     std::vector<std::uint8_t>(config.c_str(), config.c_str() + config.size() + 1));
    const std::uint32_t h = guest.callServed("uart_Open", {text});
    guest.callServed("uart_SetTimeOut", {h, 150, 0});
    const GuestAddress buffer = patternedBuffer();
    EXPECT_EQ(readAll(h, 1, buffer), 0u);
    EXPECT_EQ(guest.clock().microseconds(), 150'000u);
    EXPECT_EQ(firmware.serialRecords().back().port, "COM2");
}

TEST_F(SerialTest, OnlyTheFourPortsCanBeWired) {
    ScriptedLine other;
    EXPECT_THROW(firmware.connectSerial("COM5", other, other), std::invalid_argument);
    EXPECT_NO_THROW(firmware.connectSerial("COM4", other, other));
}

} // namespace
} // namespace fake
