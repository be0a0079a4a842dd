// The built-in module line on virtual time: byte timing, time-outs and faults as the panel
// sees them.
#include "sim/module/model_line.h"

#include <gtest/gtest.h>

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

TEST(ByteTiming, RejectsImpossibleSettings) {
    for (const auto& s :
         {settings(0, 'N', 8, 1), settings(9600, 'X', 8, 1), settings(9600, 'N', 9, 1),
          settings(9600, 'N', 4, 1), settings(9600, 'N', 8, 3)}) {
        EXPECT_THROW(validateSettings(s), SerialError);
        ModuleModel model;
        EXPECT_THROW(makeModelLine(model)->configure(s), SerialError);
    }
}

class ModelLineTest : public ::testing::Test {
  protected:
    ModelLineTest() : line_(model_) {
        for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
            model_.setChannelValue(ch, static_cast<double>(ch));
        }
        line_.configure(settings(115200, 'N', 8, 1));
    }
    SerialExchange readAll(std::uint64_t timeout = 200'000, std::uint64_t now = 0) {
        return line_.exchange(protocol::encodeReadAll(1, false), timeout, now);
    }

    ModuleModel model_;
    ModelLine line_;
};

TEST_F(ModelLineTest, ReplyTimedByteByByte) {
    const std::string request = protocol::encodeReadAll(1, false);
    const std::string reply = protocol::encodeReply(1, model_.sample(0), false);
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

TEST_F(ModelLineTest, AReplyLaterThanTheTimeOutIsCut) {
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

TEST_F(ModelLineTest, FaultsAsThePanelSeesThem) {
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
        model_.clearFaults();
        model_.setFaultFromText(std::string(c.fault) + "@1-2");
        const auto before = readAll(200'000, 500'000);
        EXPECT_TRUE(protocol::parseReadAllReply(before.reply, 1, false));
        const auto during = readAll(200'000, 1'500'000);
        EXPECT_EQ(during.timedOut, c.timedOut);
        if (c.timedOut) {
            EXPECT_EQ(during.elapsedMicroseconds, 200'000U);
        }
        EXPECT_EQ(protocol::parseReadAllReply(during.reply, 1, false).has_value(), c.parses);
        EXPECT_TRUE(protocol::parseReadAllReply(readAll(200'000, 2'000'000).reply, 1, false));
    }
}

TEST_F(ModelLineTest, OtherAddressesTimeOut) {
    const auto x = line_.exchange(protocol::encodeReadAll(2, false), 200'000, 0);
    EXPECT_TRUE(x.timedOut);
    EXPECT_TRUE(x.reply.empty());
    EXPECT_EQ(x.elapsedMicroseconds, 200'000U);
}

TEST(OpenSerialLine, LineNames) {
    ModuleModel model;
    model.setAddress(0x1F);
    const auto opened = openSerialLine("model", &model);
    ASSERT_TRUE(opened.line);
    EXPECT_EQ(opened.description, "module model at address 1F");
    EXPECT_EQ(openSerialLine("sim", &model).description, opened.description); // the CLI's name
    EXPECT_THROW(openSerialLine("model", nullptr), SerialError);
    for (const char* bad : {"", "modem", "tcp:", "tcp:host", "tcp::80", "tcp:host:0",
                            "tcp:host:65536", "tcp:host:80x", "device:"}) {
        EXPECT_THROW(openSerialLine(bad, &model), SerialError) << bad;
    }
    EXPECT_EQ(openSerialLine("tcp:[::1]:5020", nullptr).description, "tcp ::1:5020");
    try {
        openSerialLine("/nonexistent/ttyUSB9", nullptr);
        ADD_FAILURE() << "opened a missing device";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/ttyUSB9: cannot open"),
                  std::string::npos);
    }
}

} // namespace
} // namespace panelsim
