// Modbus RTU frames, requests and replies, and the slave's answers from its tables.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "sim/module/modbus_frame.h"
#include "sim/module/modbus_pdu.h"
#include "sim/module/modbus_slave.h"

namespace panelsim::modbus {
namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (const int b : list) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

TEST(ModbusFrame, CrcMatchesPublishedFrames) {
    EXPECT_EQ(crc16("123456789"), 0x4B37);
    // Read three holding registers from 0x006B of slave 0x11; read ten from slave 1.
    EXPECT_EQ(encodeFrame(0x11, bytes({0x03, 0x00, 0x6B, 0x00, 0x03})),
              bytes({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}));
    EXPECT_EQ(encodeFrame(0x01, bytes({0x03, 0x00, 0x00, 0x00, 0x0A})),
              bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
}

TEST(ModbusFrame, DecodeTakesAWholeFrameAndRefusesTheRest) {
    const std::string good = encodeFrame(7, bytes({0x06, 0x00, 0x01, 0x12, 0x34}));
    const auto frame = std::get<Frame>(decodeFrame(good));
    EXPECT_EQ(frame.address, 7);
    EXPECT_EQ(frame.pdu, bytes({0x06, 0x00, 0x01, 0x12, 0x34}));

    std::string flipped = good;
    flipped[3] = static_cast<char>(flipped[3] ^ 0x10);
    const std::string longest = encodeFrame(1, std::string(kMaxPduBytes, '\x10'));
    const std::string overlong = encodeFrame(1, std::string(kMaxPduBytes + 1, '\x10'));
    ASSERT_EQ(longest.size(), kMaxFrameBytes);
    EXPECT_TRUE(std::holds_alternative<Frame>(decodeFrame(longest)));
    const std::vector<std::pair<std::string, FrameError>> cases{
        {flipped, FrameError::BadCrc},
        {good.substr(0, good.size() - 1), FrameError::BadCrc},
        {encodeFrame(1, "").substr(0, 3), FrameError::TooShort},
        {"", FrameError::TooShort},
        {overlong, FrameError::TooLong},
    };
    for (const auto& [input, error] : cases) {
        const auto result = decodeFrame(input);
        ASSERT_TRUE(std::holds_alternative<FrameError>(result)) << input.size();
        EXPECT_EQ(std::get<FrameError>(result), error) << input.size();
    }
}

TEST(ModbusPdu, EveryRequestReadsBackAsItWasMade) {
    const std::vector<Request> requests{
        {kReadCoils, 19, 37, {}, {}},
        {kReadDiscreteInputs, 0, kMaxReadBits, {}, {}},
        {kReadHoldingRegisters, 107, 3, {}, {}},
        {kReadInputRegisters, 65535, 1, {}, {}},
        {kWriteSingleCoil, 172, 1, {1}, {}},
        {kWriteSingleRegister, 1, 1, {0xBEEF}, {}},
        {kWriteMultipleCoils, 19, 10, {1, 0, 1, 1, 0, 0, 1, 1, 1, 0}, {}},
        {kWriteMultipleRegisters, 1, 2, {0x000A, 0x0102}, {}},
        {kDiagnostics, kReturnQueryData, 1, {}, std::string("\xA5\x37\x00", 3)},
        {kDiagnostics, kBusMessageCount, 1, {}, std::string(2, '\0')},
    };
    for (const Request& r : requests) {
        ASSERT_EQ(checkRequest(r), std::nullopt) << int(r.function);
        const auto parsed = parseRequest(encodeRequest(r));
        ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << int(r.function);
        EXPECT_EQ(std::get<Request>(parsed), r) << int(r.function);
    }
    // Ten coils as on the wire: 1011 0011 10 -> 0xCD 0x01.
    EXPECT_EQ(encodeRequest(requests[6]), bytes({0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}));
    EXPECT_EQ(encodeRequest(requests[4]), bytes({0x05, 0x00, 0xAC, 0xFF, 0x00}));
}

TEST(ModbusPdu, TheMasterRefusesRequestsThatCannotGoOut) {
    const std::vector<Request> refused{
        {kReadHoldingRegisters, 0, 0, {}, {}},
        {kReadHoldingRegisters, 0, kMaxReadRegisters + 1, {}, {}},
        {kReadCoils, 0, kMaxReadBits + 1, {}, {}},
        {kWriteMultipleRegisters,
         0,
         kMaxWriteRegisters + 1,
         std::vector<std::uint16_t>(kMaxWriteRegisters + 1),
         {}},
        {kWriteMultipleCoils,
         0,
         kMaxWriteBits + 1,
         std::vector<std::uint16_t>(kMaxWriteBits + 1),
         {}},
        {kReadInputRegisters, 65535, 2, {}, {}},
        {kWriteMultipleRegisters, 0, 2, {1}, {}},
        {kWriteSingleRegister, 0, 2, {1, 2}, {}},
        {7, 0, 1, {}, {}},
        {kDiagnostics, kBusMessageCount, 1, {}, std::string(1, '\0')},
    };
    for (const Request& r : refused) {
        EXPECT_NE(checkRequest(r), std::nullopt) << int(r.function) << " " << r.count;
    }
}

TEST(ModbusPdu, TheSlaveAnswersMalformedRequestsWithTheirException) {
    const std::vector<std::pair<std::string, std::uint8_t>> cases{
        {bytes({0x07}), kIllegalFunction},
        {bytes({0x2B, 0x0E, 0x01, 0x00}), kIllegalFunction},
        {"", kIllegalFunction},
        {bytes({0x03, 0x00, 0x00, 0x00, 0x00}), kIllegalDataValue},       // count 0
        {bytes({0x03, 0x00, 0x00, 0x00, 0x7E}), kIllegalDataValue},       // 126 registers
        {bytes({0x01, 0x00, 0x00, 0x07, 0xD1}), kIllegalDataValue},       // 2001 coils
        {bytes({0x03, 0x00, 0x00, 0x00}), kIllegalDataValue},             // cut short
        {bytes({0x03, 0x00, 0x00, 0x00, 0x01, 0x00}), kIllegalDataValue}, // one byte more
        {bytes({0x05, 0x00, 0x01, 0x12, 0x34}), kIllegalDataValue},       // no coil value
        {bytes({0x10, 0x00, 0x00, 0x00, 0x02, 0x03, 0, 1, 0, 2}), kIllegalDataValue}, // count
        {bytes({0x10, 0x00, 0x00, 0x00, 0x02, 0x04, 0, 1, 0}), kIllegalDataValue},    // data
        {bytes({0x0F, 0x00, 0x00, 0x00, 0x09, 0x01, 0xFF}), kIllegalDataValue},
        {bytes({0x08, 0x00, 0x0B, 0x00}), kIllegalDataValue},
    };
    for (const auto& [pdu, code] : cases) {
        const auto parsed = parseRequest(pdu);
        ASSERT_TRUE(std::holds_alternative<std::uint8_t>(parsed)) << pdu.size();
        EXPECT_EQ(std::get<std::uint8_t>(parsed), code) << pdu.size();
    }
}

TEST(ModbusPdu, AReplyIsTakenOnlyAsTheAnswerToItsRequest) {
    const Request read{kReadHoldingRegisters, 0x6B, 3, {}, {}};
    const auto good = parseReply(read, bytes({0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64}));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->values, (std::vector<std::uint16_t>{0x022B, 0, 0x64}));

    const auto coils = parseReply({kReadCoils, 0, 10, {}, {}}, bytes({0x01, 0x02, 0xCD, 0x01}));
    ASSERT_TRUE(coils);
    EXPECT_EQ(coils->values, (std::vector<std::uint16_t>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}));

    const auto exception = parseReply(read, bytes({0x83, 0x02}));
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->exception, kIllegalDataAddress);

    const Request write{kWriteMultipleRegisters, 1, 2, {10, 258}, {}};
    EXPECT_TRUE(parseReply(write, bytes({0x10, 0x00, 0x01, 0x00, 0x02})));
    const Request coil{kWriteSingleCoil, 172, 1, {1}, {}};
    EXPECT_TRUE(parseReply(coil, bytes({0x05, 0x00, 0xAC, 0xFF, 0x00})));

    const std::vector<std::pair<Request, std::string>> refused{
        {read, bytes({0x04, 0x06, 0, 0, 0, 0, 0, 0})},    // another function
        {read, bytes({0x03, 0x04, 0, 0, 0, 0})},          // two registers for three
        {read, bytes({0x03, 0x06, 0, 0, 0, 0, 0})},       // cut short
        {read, bytes({0x03, 0x06, 0, 0, 0, 0, 0, 0, 0})}, // one byte more
        {read, bytes({0x83})},                            // exception without a code
        {read, bytes({0x83, 0x02, 0x00})},                // and one with more
        {read, bytes({0x83, 0x00})},                      // exception 0
        {read, ""},
        {write, bytes({0x10, 0x00, 0x01, 0x00, 0x03})}, // echo of another count
        {coil, bytes({0x05, 0x00, 0xAC, 0x00, 0x00})},  // echo of another value
        {{kDiagnostics, kReturnQueryData, 1, {}, "ab"}, bytes({0x08, 0x00, 0x00, 'a', 'c'})},
    };
    for (const auto& [asked, pdu] : refused) {
        std::string why;
        EXPECT_FALSE(parseReply(asked, pdu, &why)) << pdu.size();
        EXPECT_FALSE(why.empty());
    }
}

// Tables in host memory of given sizes, registers starting at 100 + address.
class MapTables : public SlaveTables {
  public:
    explicit MapTables(std::uint32_t size) : size_(size) {}
    std::uint32_t size(Table) const override { return size_; }
    std::uint16_t read(Table t, std::uint16_t a) override {
        const auto it = values_.find({t, a});
        return it != values_.end() ? it->second
                                   : static_cast<std::uint16_t>(holdsBits(t) ? a % 2 : 100 + a);
    }
    void write(Table t, std::uint16_t a, std::uint16_t v) override { values_[{t, a}] = v; }

  private:
    std::uint32_t size_;
    std::map<std::pair<Table, std::uint16_t>, std::uint16_t> values_;
};

std::string ask(std::uint8_t address, const Request& r) {
    return encodeFrame(address, encodeRequest(r));
}

TEST(ModbusSlave, AnswersItsOwnAddressFromItsTables) {
    MapTables tables(16);
    SlaveResponder slave(5);
    auto answer = slave.onFrame(ask(5, {kReadHoldingRegisters, 2, 3, {}, {}}), tables);
    ASSERT_TRUE(answer.reply);
    EXPECT_EQ(*answer.reply, encodeFrame(5, bytes({0x03, 0x06, 0, 102, 0, 103, 0, 104})));

    answer = slave.onFrame(ask(5, {kWriteMultipleRegisters, 14, 2, {7, 8}, {}}), tables);
    ASSERT_TRUE(answer.reply);
    EXPECT_TRUE(answer.wrote);
    EXPECT_EQ(tables.read(Table::HoldingRegisters, 15), 8);

    // The last address and one past it.
    answer = slave.onFrame(ask(5, {kReadCoils, 15, 1, {}, {}}), tables);
    EXPECT_EQ(*answer.reply, encodeFrame(5, bytes({0x01, 0x01, 0x01})));
    answer = slave.onFrame(ask(5, {kReadCoils, 15, 2, {}, {}}), tables);
    EXPECT_EQ(*answer.reply, encodeFrame(5, bytes({0x81, 0x02})));
    answer = slave.onFrame(encodeFrame(5, bytes({0x07})), tables);
    EXPECT_EQ(*answer.reply, encodeFrame(5, bytes({0x87, 0x01})));
    EXPECT_EQ(slave.counters().exceptions, 2U);
}

TEST(ModbusSlave, BroadcastsWriteWithoutAReplyAndOtherSlavesFramesAreLeftAlone) {
    MapTables tables(16);
    SlaveResponder slave(5);
    auto answer = slave.onFrame(ask(0, {kWriteSingleRegister, 3, 1, {99}, {}}), tables);
    EXPECT_FALSE(answer.reply);
    EXPECT_TRUE(answer.forUs);
    EXPECT_EQ(tables.read(Table::HoldingRegisters, 3), 99);

    // A broadcast read is not answered, nor a broadcast write out of range.
    EXPECT_FALSE(slave.onFrame(ask(0, {kReadHoldingRegisters, 0, 1, {}, {}}), tables).reply);
    EXPECT_FALSE(slave.onFrame(ask(0, {kWriteSingleRegister, 40, 1, {1}, {}}), tables).reply);

    answer = slave.onFrame(ask(6, {kWriteSingleRegister, 4, 1, {99}, {}}), tables);
    EXPECT_FALSE(answer.reply);
    EXPECT_FALSE(answer.forUs);
    EXPECT_EQ(tables.read(Table::HoldingRegisters, 4), 104);

    std::string bad = ask(5, {kWriteSingleRegister, 4, 1, {99}, {}});
    bad.back() = static_cast<char>(bad.back() ^ 1);
    EXPECT_FALSE(slave.onFrame(bad, tables).reply);
    EXPECT_EQ(tables.read(Table::HoldingRegisters, 4), 104);

    const SlaveCounters& c = slave.counters();
    EXPECT_EQ(c.busMessages, 4U);
    EXPECT_EQ(c.slaveMessages, 3U);
    EXPECT_EQ(c.noResponses, 3U);
    EXPECT_EQ(c.crcErrors, 1U);
}

TEST(ModbusSlave, DiagnosticsEchoAndReportTheCounters) {
    MapTables tables(4);
    SlaveResponder slave(1);
    std::string bad = ask(1, {kReadCoils, 0, 1, {}, {}});
    bad[2] = 'x';
    slave.onFrame(bad, tables);
    slave.onFrame(ask(1, {kReadCoils, 9, 1, {}, {}}), tables); // an exception
    const auto counter = [&](std::uint16_t sub) {
        const auto reply =
            slave.onFrame(ask(1, {kDiagnostics, sub, 1, {}, std::string(2, '\0')}), tables).reply;
        const std::string pdu = std::get<Frame>(decodeFrame(*reply)).pdu;
        return (static_cast<std::uint8_t>(pdu[3]) << 8) | static_cast<std::uint8_t>(pdu[4]);
    };
    EXPECT_EQ(counter(kBusCommunicationErrorCount), 1);
    EXPECT_EQ(counter(kBusExceptionErrorCount), 1);
    EXPECT_EQ(counter(kBusMessageCount), 4); // the exception, the counter reads, this one
    const auto echo =
        slave.onFrame(ask(1, {kDiagnostics, kReturnQueryData, 1, {}, "hello"}), tables);
    EXPECT_EQ(*echo.reply, encodeFrame(1, bytes({0x08, 0, 0, 'h', 'e', 'l', 'l', 'o'})));
    counter(kClearCounters);
    EXPECT_EQ(counter(kBusMessageCount), 1);
    const auto unknown =
        slave.onFrame(ask(1, {kDiagnostics, 0x15, 1, {}, std::string(2, '\0')}), tables);
    EXPECT_EQ(*unknown.reply, encodeFrame(1, bytes({0x88, 0x01})));
}

} // namespace
} // namespace panelsim::modbus
