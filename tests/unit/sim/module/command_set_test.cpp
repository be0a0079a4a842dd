#include "sim/module/command_set.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace panelsim::protocol {
namespace {

TEST(CommandSet, PanelRequestsAsTheyGoOnTheWire) {
    struct Case {
        Op op;
        std::vector<std::string> arguments;
        bool checksum;
        std::string frame;
    };
    const std::vector<Case> cases{
        {Op::ReadAnalog, {}, false, "01:RD\r"},
        {Op::ReadAnalog, {channelText(7)}, false, "01:RD,7\r"},
        {Op::ReadAnalogCode, {channelText(15)}, false, "01:RH,F\r"},
        {Op::WriteOutputs, {maskText(0x00A5)}, false, "01:DW,00A5\r"},
        {Op::WriteOutputBit, {channelText(3), "1"}, false, "01:DB,3,1\r"},
        {Op::ReadBoth, {}, false, "01:DA\r"},
        {Op::ClearCounter, {channelText(2)}, false, "01:CZ,2\r"},
        {Op::WriteAnalogOut, {channelText(1), formatReading(2.5f)}, false, "01:AW,1,+2.5\r"},
        {Op::SetLastError, {hexText(0x42)}, false, "01:ES,42\r"},
        // '0' '1' ':' 'D' 'I' = 0x30 + 0x31 + 0x3A + 0x44 + 0x49 = 0x128
        {Op::ReadInputs, {}, true, "01:DI;28\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeCommand(1, c.op, c.arguments, c.checksum), c.frame);
        // The module reads back what the panel sent.
        const auto request = parseModuleRequest(c.frame);
        ASSERT_TRUE(request) << c.frame;
        EXPECT_EQ(request->op, c.op) << c.frame;
        EXPECT_EQ(request->arguments, c.arguments) << c.frame;
        EXPECT_EQ(request->hasChecksum, c.checksum);
        EXPECT_EQ(request->checksumValid, c.checksum);
    }
    EXPECT_EQ(countText(0xDEADBEEF), "DEADBEEF");
    EXPECT_EQ(codeText(-1), "FFFF");
    EXPECT_EQ(codeText(-32768), "8000");
}

TEST(CommandSet, TheModuleReadsTypedRequestsAndKnowsEveryCommand) {
    // A person at a terminal: lower case, and arguments in either case.
    const auto typed = parseModuleRequest("0a:dw,00ff");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->address, 0x0A);
    EXPECT_EQ(typed->op, Op::WriteOutputs);
    EXPECT_EQ(parseMaskArgument(typed->arguments.at(0)), 0x00FF);

    const auto unknown = parseModuleRequest("01:ZZ,1");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->op);
    EXPECT_FALSE(parseModuleRequest("01:DW;0")->checksumValid);
    for (const char* bad : {"", "01", "1:RD", "G1:RD", "01RD", "01=RD"}) {
        EXPECT_FALSE(parseModuleRequest(bad)) << bad;
    }
    EXPECT_FALSE(parseModuleRequest("01:" + std::string(kMaxFrame, 'X')));

    for (const char* letters : {"RD", "RH", "DW", "DB", "DO", "DI", "DA", "LR", "LA", "LC",
                                "LX", "CR", "CC", "CZ", "CO", "AW", "AR", "ER", "ES", "EC"}) {
        const auto op = opFromMnemonic(letters);
        ASSERT_TRUE(op) << letters;
        EXPECT_EQ(mnemonic(*op), letters);
    }

    struct Argument {
        const char* text;
        bool channel, mask, code, bit;
    };
    for (const auto& a : std::vector<Argument>{{"0", true, false, false, true},
                                               {"f", true, false, false, false},
                                               {"1", true, false, false, true},
                                               {"", false, false, false, false},
                                               {"12", false, false, true, false},
                                               {"ffFF", false, true, false, false},
                                               {"0x1", false, false, false, false},
                                               {"G", false, false, false, false},
                                               {"12345", false, false, false, false}}) {
        EXPECT_EQ(parseChannelArgument(a.text).has_value(), a.channel) << a.text;
        EXPECT_EQ(parseMaskArgument(a.text).has_value(), a.mask) << a.text;
        EXPECT_EQ(parseCodeArgument(a.text).has_value(), a.code) << a.text;
        EXPECT_EQ(parseBitArgument(a.text).has_value(), a.bit) << a.text;
    }
}

TEST(CommandSet, ThePanelTakesOnlyAGoodReplyForTheModuleItAsked) {
    EXPECT_EQ(parseReplyBody("01=\r", 1, false), "");
    EXPECT_EQ(parseReplyBody("01=00A5\r", 1, false), "00A5");
    EXPECT_EQ(parseReplyBody(encodeReplyBody(1, "00A5", true), 1, true), "00A5");
    const std::vector<std::pair<std::string, bool>> refused{
        {"01!\r", false},                              // the module refused
        {"02=00A5\r", false},                          // another module
        {"01=00A5", false},                            // no CR
        {"01=00A5\r\r", false},                        // two frames
        {"01=00\n\r", false},                          // a control byte inside
        {"0a=\r", false},                              // lower-case address
        {"01=00A5;00\r", false},                       // wrong checksum
        {"01=00A5;3\r", false},                        // checksum of one digit
        {"01=00A5\r", true},                           // checksum required, none
        {"01=" + std::string(200, '0') + "\r", false}, // longer than a frame
    };
    for (const auto& [reply, required] : refused) {
        EXPECT_FALSE(parseReplyBody(reply, 1, required)) << reply;
    }
}

TEST(CommandSet, BodiesAreReadStrictly) {
    EXPECT_TRUE(isAcknowledgement(""));
    EXPECT_FALSE(isAcknowledgement("0"));
    EXPECT_EQ(parseMask("00A5"), 0x00A5);
    using MaskPair = std::pair<std::uint16_t, std::uint16_t>;
    EXPECT_EQ(parseMaskPair("0003,8001"), MaskPair(3, 0x8001));
    EXPECT_EQ(parseCount("FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(parseFlag("1"), true);
    EXPECT_EQ(parseFlag("0"), false);
    EXPECT_EQ(parseErrorCode("03"), 3);
    const auto codes = parseCodes("0000,7FFF,8000,FFFF,0001,0002,0003,0004");
    ASSERT_TRUE(codes);
    EXPECT_EQ((*codes)[1], 32767);
    EXPECT_EQ((*codes)[2], -32768);
    EXPECT_EQ((*codes)[3], -1);
    const auto readings = parseReadings("+1,-2,+3,+4,+5,+6,+7,NAN");
    ASSERT_TRUE(readings);
    EXPECT_EQ((*readings)[1], -2.0f);

    for (const char* bad : {"00a5", "0A5", "000A5", "+0A5", " 0A5", ""}) {
        EXPECT_FALSE(parseMask(bad)) << bad;
    }
    for (const char* bad : {"0003", "0003,", "0003,0001,0002", "0003;0001"}) {
        EXPECT_FALSE(parseMaskPair(bad)) << bad;
    }
    for (const char* bad : {"FFFFFFF", "FFFFFFFFF", "ffffffff"}) {
        EXPECT_FALSE(parseCount(bad)) << bad;
    }
    for (const char* bad : {"", "2", "01", "true"}) {
        EXPECT_FALSE(parseFlag(bad)) << bad;
    }
    EXPECT_FALSE(parseErrorCode("3"));
    EXPECT_FALSE(parseCodes("0000,7FFF,8000,FFFF,0001,0002,0003"));
    EXPECT_FALSE(parseReadings("+1,-2,+3,+4,+5,+6,+7"));
    EXPECT_FALSE(parseReadings("+1,-2,+3,+4,+5,+6,+7,1"));
}

} // namespace
} // namespace panelsim::protocol
