/*
 * Checks the text protocol of the module from both ends: literal frames pin down the exact bytes,
 * and round trips through encoder and parser show that nothing is lost between them. Requests are
 * read leniently, in either letter case and with a bad checksum reported in a flag, while replies
 * must match the sent form exactly or are refused as a whole. The tests on damaged replies
 * therefore start from a reply known to be good and alter it. The last test feeds a stream byte by
 * byte to the assembler, which cuts it into frames.
 */
#include "sim/module/protocol.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace panelsim::protocol {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Turns a body without ';' or terminator into a complete reply. Because it sums whatever body it
// gets, a test can alter the body and still have a matching checksum, so that a refusal must come
// from some other rule.
std::string withSum(std::string body) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const std::uint8_t sum = checksum(body);
    // High digit first: a sum of 0x31 gives kHex[3] and kHex[1], so ";31" and the carriage return
    // follow the body.
    return body + ";" + kHex[sum >> 4] + kHex[sum & 0xF] + "\r";
}

TEST(Protocol, RequestsCarryAddressAndOptionalChecksum) {
    EXPECT_EQ(encodeReadAll(0x01, false), "01:RD\r");
    EXPECT_EQ(encodeReadAll(0xAF, false), "AF:RD\r");
    // '0' + '1' + ':' + 'R' + 'D' = 48 + 49 + 58 + 82 + 68 = 305 = 0x131 -> 0x31
    EXPECT_EQ(encodeReadAll(0x01, true), "01:RD;31\r");

    const auto plain = parseRequest("01:RD\r");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->address, 1);
    EXPECT_EQ(plain->command, Command::ReadAll);
    EXPECT_FALSE(plain->hasChecksum);

    const auto summed = parseRequest(encodeReadAll(0x7E, true));
    ASSERT_TRUE(summed);
    EXPECT_TRUE(summed->hasChecksum);
    EXPECT_TRUE(summed->checksumValid);

    // The right sum is 31, so this one is off by one. The request still parses, and the mismatch
    // shows in checksumValid alone. The missing carriage return does not matter to parseRequest
    // either.
    const auto wrongSum = parseRequest("01:RD;32");
    ASSERT_TRUE(wrongSum);
    EXPECT_FALSE(wrongSum->checksumValid);

    // Typed by hand on a terminal: lower-case hex and command are fine for the module.
    const auto typed = parseRequest("0a:rd");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->address, 0x0A);
    EXPECT_EQ(typed->command, Command::ReadAll);

    // A well-formed frame with a command nobody knows is still a request, unlike the malformed
    // ones below: no separator, a one-digit or non-hex address, or the '=' that belongs to
    // replies.
    EXPECT_EQ(parseRequest("01:XY")->command, Command::Unknown);
    for (const char* bad : {"", "01", "1:RD", "G1:RD", "01RD", "01=RD"}) {
        EXPECT_FALSE(parseRequest(bad)) << bad;
    }
    // Three characters of prefix plus kMaxFrame more exceed the limit. An unknown command alone
    // would have parsed, as "01:XY" does, so the length is what refuses this one.
    EXPECT_FALSE(parseRequest("01:" + std::string(kMaxFrame, 'X')));
}

TEST(Protocol, ReplyRoundTripKeepsEveryFloat) {
    const Readings values{0.0f,
                          -0.0f,
                          1.5f,
                          -273.15f,
                          3.0e9f,
                          1.17549435e-38f /* min normal */,
                          1e-45f /* subnormal */,
                          std::numeric_limits<float>::max()};
    for (const bool sum : {false, true}) {
        const std::string reply = encodeReply(0x01, values, sum);
        ASSERT_EQ(reply.back(), '\r');
        const auto parsed = parseReadAllReply(reply, 0x01, sum);
        ASSERT_TRUE(parsed) << reply;
        for (std::size_t i = 0; i < kChannels; ++i) {
            EXPECT_EQ((*parsed)[i], values[i]) << i;
            // Needed beside the equality check, because 0.0f == -0.0f holds and a lost minus sign
            // would pass unnoticed.
            EXPECT_EQ(std::signbit((*parsed)[i]), std::signbit(values[i])) << i;
        }
    }
    // Each number carries its sign, zero included, and has no superfluous digits: 0.5f becomes
    // "+0.5" and 1e20f becomes "+1e+20".
    EXPECT_EQ(encodeReply(0x01, {1, -2, 0.5f, 0, -0.0f, 100, 1e20f, -1e-5f}, false),
              "01=+1,-2,+0.5,+0,-0,+100,+1e+20,-1e-05\r");
}

TEST(Protocol, SpecialValuesTravelAsTokens) {
    const Readings values{std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 0, 0, 0, 0, 0};
    const std::string reply = encodeReply(0x01, values, true);
    // The 18 characters end with the sign of the fourth reading. NAN travels without a sign, the
    // infinities with one.
    EXPECT_EQ(reply.substr(0, 18), "01=NAN,+INF,-INF,+");
    const auto parsed = parseReadAllReply(reply, 0x01, true);
    ASSERT_TRUE(parsed);
    // NaN is unequal even to itself, so it cannot be checked with EXPECT_EQ as the infinities are.
    EXPECT_TRUE(std::isnan((*parsed)[0]));
    EXPECT_EQ((*parsed)[1], kInf);
    EXPECT_EQ((*parsed)[2], -kInf);
}

TEST(Protocol, ReadingTokensNarrowLikeAFloatStore) {
    struct Case {
        const char* token;
        float expected;
        bool negativeZero;
    };
    // FLT_MAX is about 3.40282347e38 and the next step up would be 2^128, about 3.40282367e38. The
    // midpoint is near 3.40282357e38, so 3.40282356e38 still rounds down while 3.4028236e38
    // becomes infinity. At the other end, values too small for a float become a zero that keeps
    // its sign.
    const Case cases[] = {
        {"+12.7", 12.7f, false},
        {"-12.7", -12.7f, false},
        {"+1e3", 1000.0f, false},
        {"+1E3", 1000.0f, false},
        {"-2.5e-3", -2.5e-3f, false},
        {"+.5", 0.5f, false},
        {"+5.", 5.0f, false},
        {"+0099", 99.0f, false},
        {"-0", -0.0f, true},
        {"-0.000", -0.0f, true},
        {"+3.4028235e38", std::numeric_limits<float>::max(), false},
        // Above FLT_MAX but rounds down to it; halfway and beyond round to infinity.
        {"+3.40282356e38", std::numeric_limits<float>::max(), false},
        {"+3.4028236e38", kInf, false},
        {"+1e39", kInf, false},
        {"-1e39", -kInf, false},
        {"+1e400", kInf, false}, // beyond double, too
        {"-1e400", -kInf, false},
        {"+1e-50", 0.0f, false}, // below the smallest float subnormal
        {"-1e-50", -0.0f, true},
        {"+1e-400", 0.0f, false}, // below double's subnormals
        {"-1e-400", -0.0f, true},
        {"+1e-45", 1e-45f, false},
    };
    for (const auto& c : cases) {
        const auto value = parseReading(c.token);
        ASSERT_TRUE(value) << c.token;
        EXPECT_EQ(*value, c.expected) << c.token;
        EXPECT_EQ(std::signbit(*value), std::signbit(c.expected)) << c.token;
        // Checks the sign without relying on the expected value, so a row meant as negative zero
        // cannot pass with a plain zero in the table.
        if (c.negativeZero) {
            EXPECT_TRUE(std::signbit(*value)) << c.token;
        }
    }
    // A number needs a sign, at least one digit and, after an 'e', digits again. The special words
    // are refused in lower case, as is INF without a sign or NAN with one. The last token is about
    // 1.2e24, which a float can hold, so range is not what refuses it.
    for (const char* bad : {"",          "1.5",
                            "+",         "-",
                            "+.",        "+e5",
                            "+1e",       "+1e+",
                            "+1.5.2",    "+1,5",
                            "++1",       "+-1",
                            "+ 1",       "+1 ",
                            "+inf",      "INF",
                            "+NAN",      "nan",
                            "+0x10",     "+1f",
                            "+infinity", "+1234567890123456789012345"}) {
        EXPECT_FALSE(parseReading(bad)) << bad;
    }
}

TEST(Protocol, ChecksumIsByteSumModulo256) {
    EXPECT_EQ(checksum(""), 0);
    EXPECT_EQ(checksum("A"), 0x41);
    EXPECT_EQ(checksum(std::string(4, '\x80')), 0x00); // wraps
    // 0xFF + 0x02 = 0x101, of which the low byte 0x01 remains.
    EXPECT_EQ(checksum("\xFF\x02"), 0x01);
    // A reply's checksum covers everything before ';'.
    const std::string reply = encodeReply(0x01, {}, true);
    const std::size_t separator = reply.find(';');
    ASSERT_NE(separator, std::string::npos);
    EXPECT_EQ(reply, withSum(reply.substr(0, separator)));
}

TEST(Protocol, MalformedRepliesAreAllRejected) {
    const std::string good = "01=+1,+2,+3,+4,+5,+6,+7,+8";
    // Both forms of the unaltered reply must pass first; otherwise the refusals below would prove
    // nothing.
    ASSERT_TRUE(parseReadAllReply(good + "\r", 0x01, false));
    ASSERT_TRUE(parseReadAllReply(withSum(good), 0x01, true));

    struct Case {
        std::string reply;
        bool checksumRequired;
        const char* why;
    };
    // Most rows do not require a checksum, so a broken one must be refused merely because it is
    // there. For the data changed under its checksum, the tail of the good reply, ";CE" and the
    // terminator, is put behind a body ending in +9, whose own sum would be CF.
    const Case cases[] = {
        {"", false, "empty"},
        {"\r", false, "terminator only"},
        {good, false, "no terminator"},
        {good + "\r\r", false, "two terminators"},
        {good + "\rX", false, "bytes after the terminator"},
        {good + "\n", false, "line feed instead of CR"},
        {good + " \r", false, "trailing blank"},
        {"02=+1,+2,+3,+4,+5,+6,+7,+8\r", false, "other module's address"},
        {"0x=+1,+2,+3,+4,+5,+6,+7,+8\r", false, "bad hex"},
        {"1=+1,+2,+3,+4,+5,+6,+7,+8\r", false, "one-digit address"},
        {"01+1,+2,+3,+4,+5,+6,+7,+8\r", false, "no '='"},
        {"01!\r", false, "negative acknowledgement"},
        {"01=\r", false, "no readings"},
        {"01=+1,+2,+3,+4,+5,+6,+7\r", false, "seven readings"},
        {"01=+1,+2,+3,+4,+5,+6,+7,+8,+9\r", false, "nine readings"},
        {"01=+1,+2,+3,+4,+5,+6,+7,\r", false, "empty last reading"},
        {"01=+1,+2,,+4,+5,+6,+7,+8\r", false, "empty reading"},
        {"01=+1,+2,+3,+4,+5,+6,+7,+8,\r", false, "trailing comma"},
        {"01=1,+2,+3,+4,+5,+6,+7,+8\r", false, "unsigned reading"},
        {"01=+1,+2,+3,+4,+5,+6,+7,abc\r", false, "bad token"},
        {"01=+1,+2,+3,+4,+5,+6,+7,+8 \r", false, "blank inside"},
        {std::string("01=+1,+2,+3,+4,+5,+6,+7,+8\0\r", 29), false, "NUL byte"},
        {good + "\r", true, "checksum required but missing"},
        {good + ";\r", false, "empty checksum"},
        {good + ";3\r", false, "one checksum digit"},
        {good + ";3A7\r", false, "three checksum digits"},
        {good + ";zz\r", false, "non-hex checksum"},
        {"01=+1,+2,+3,+4,+5,+6,+7,+9" + withSum(good).substr(good.size()), false,
         "data changed under its checksum"},
        {"01=+1,+2,+3,+4,+5,+6,+7,+8;00;00\r", false, "two checksums"},
        {"01=+1,+2,+3,+4,+5,+6,+7,+" + std::string(300, '1') + "\r", false, "over-long"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parseReadAllReply(c.reply, 0x01, c.checksumRequired)) << c.why;
    }
    // A present checksum is checked even when not required: wrong data is never taken.
    std::string corrupted = withSum(good);
    // The second byte from the end is the last checksum digit, just before the carriage return.
    // Choosing between two digits makes sure that it really changes.
    corrupted[corrupted.size() - 2] = corrupted[corrupted.size() - 2] == '0' ? '1' : '0';
    EXPECT_FALSE(parseReadAllReply(corrupted, 0x01, false));
    // Lower-case checksum digits are not what the module sends.
    std::string lowered = withSum("01=+1,+2,+3,+4,+5,+6,+7,+0");
    // The sum must contain a letter, or lowering it would change nothing. Here it is C6, and the
    // body has no letters, so the loop below alters the checksum alone.
    ASSERT_NE(lowered.find_first_of("ABCDEF", lowered.find(';')), std::string::npos) << lowered;
    for (auto& c : lowered) {
        c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    EXPECT_FALSE(parseReadAllReply(lowered, 0x01, false));
    // Nor is a lower-case address, though the module itself takes one in a request.
    const std::string readings = "=+1,+2,+3,+4,+5,+6,+7,+8";
    ASSERT_TRUE(parseReadAllReply("0A" + readings + "\r", 0x0A, false));
    ASSERT_TRUE(parseReadAllReply(withSum("0A" + readings), 0x0A, true));
    EXPECT_FALSE(parseReadAllReply("0a" + readings + "\r", 0x0A, false));
    EXPECT_FALSE(parseReadAllReply(withSum("0a" + readings), 0x0A, true)); // its own sum
}

TEST(Protocol, EverySingleByteCorruptionIsCaught) {
    // With checksums required, changing any one byte of a reply to any other value must be
    // rejected: the checksum, the framing or the grammar catches it.
    const std::string reply = encodeReply(0x01, {1.5f, -2, 0, 3e9f, -1e-3f, 7, 8, 9}, true);
    // Two different byte values differ by 1 to 255, never by a multiple of 256, so one changed
    // byte in the body shifts the sum every time.
    for (std::size_t at = 0; at < reply.size(); ++at) {
        for (int b = 0; b < 256; ++b) {
            if (static_cast<char>(b) == reply[at]) {
                continue;
            }
            std::string damaged = reply;
            damaged[at] = static_cast<char>(b);
            EXPECT_FALSE(parseReadAllReply(damaged, 0x01, true)) << "byte " << at << " = " << b;
        }
    }
}

TEST(Protocol, ParserNeverReadsPastItsInput) {
    // Every prefix of a good reply, taken as a view into a larger buffer: AddressSanitizer
    // and the result both guard this.
    const std::string reply = encodeReply(0x01, {1, 2, 3, 4, 5, 6, 7, 8}, true);
    for (std::size_t n = 0; n < reply.size(); ++n) {
        // The prefix gets a string of its own, so a parser running past n meets the end of that
        // string instead of the rest of the reply.
        const std::string copy = reply.substr(0, n);
        EXPECT_FALSE(parseReadAllReply(std::string_view(copy.data(), n), 0x01, false)) << n;
    }
}

TEST(Protocol, FramesAreCutAtCarriageReturns) {
    FrameAssembler assembler;
    std::vector<std::string> frames;
    // The line feed after the first frame must not become part of the second. The frame after the
    // over-long one shows that the assembler finds its place again at the next carriage return.
    const std::string stream = "01:RD\r\n02:RD\r\r" + std::string(kMaxFrame + 5, 'x') + "\r03:RD\r";
    for (const char c : stream) {
        if (auto frame = assembler.push(c)) {
            frames.push_back(*frame);
        }
    }
    // The empty frame is kept (the module ignores it); the over-long one is dropped whole.
    EXPECT_EQ(frames, (std::vector<std::string>{"01:RD", "02:RD", "", "03:RD"}));
}

} // namespace
} // namespace panelsim::protocol
