// Frames on the line by their silences: 3.5 characters end one, more than 1.5 break it.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "sim/module/modbus_receiver.h"

namespace panelsim::modbus {
namespace {

TEST(ModbusTiming, CharacterTimesBelowAndFixedTimesAbove19200Baud) {
    // 9600 baud, 8 data bits, even parity, 1 stop bit: 11 bits.
    const RtuTiming slow = RtuTiming::forLine(9600, 11);
    EXPECT_EQ(slow.characterNs, 1'145'834U);
    EXPECT_EQ(slow.gapNs, 1'718'751U);
    EXPECT_EQ(slow.silenceNs, 4'010'419U);
    EXPECT_EQ(RtuTiming::forLine(19200, 10).silenceNs, 1'822'919U);
    const RtuTiming fast = RtuTiming::forLine(38400, 10);
    EXPECT_EQ(fast.gapNs, 750'000U);
    EXPECT_EQ(fast.silenceNs, 1'750'000U);
    // A silence of the caller's own; the gap keeps its 1.5 to 3.5 share.
    const RtuTiming set = RtuTiming::forLine(115200, 10, 7000);
    EXPECT_EQ(set.silenceNs, 7'000'000U);
    EXPECT_EQ(set.gapNs, 3'000'000U);
}

struct Feed {
    RtuReceiver receiver{RtuTiming::forLine(9600, 10)};
    std::uint64_t at = 0;
    // Bytes back to back from at on, then gapNs of silence after the last.
    void send(const std::string& bytes, std::uint64_t gapNs = 0) {
        for (const char c : bytes) {
            at += receiver.timing().characterNs;
            receiver.byteIn(c, at);
        }
        at += gapNs;
    }
};

TEST(ModbusReceiver, AFrameEndsOnlyWhenItsSilenceHasPassed) {
    Feed f;
    const std::string frame = encodeFrame(1, "\x03\x00\x00\x00\x01");
    f.send(frame);
    const std::uint64_t end = f.at + f.receiver.timing().silenceNs;
    EXPECT_EQ(f.receiver.frameEndsAt(), end);
    EXPECT_FALSE(f.receiver.takeFrame(end - 1));
    const auto got = f.receiver.takeFrame(end);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, frame);
    EXPECT_EQ(got->endNs, end);
    EXPECT_TRUE(std::holds_alternative<Frame>(got->decode()));
    EXPECT_TRUE(f.receiver.idle());
}

TEST(ModbusReceiver, GapsInsideAFrameBreakItOrSplitIt) {
    const RtuTiming t = RtuTiming::forLine(9600, 10);
    const std::string frame = encodeFrame(1, "\x03\x00\x00\x00\x01");
    struct Case {
        std::uint64_t gap;
        bool broken;
        int frames;
    };
    const Case cases[] = {
        {t.gapNs, false, 1},        // 1.5 characters: still one frame
        {t.gapNs + 1, true, 1},     // more: the frame is broken and dropped
        {t.silenceNs - 1, true, 1}, // not yet the end
        {t.silenceNs, false, 2},    // the end: two frames, each cut short
    };
    for (const Case& c : cases) {
        Feed f;
        f.send(frame.substr(0, 3), c.gap);
        f.send(frame.substr(3));
        int frames = 0;
        bool broken = false;
        while (const auto got = f.receiver.takeFrame(f.at + t.silenceNs)) {
            ++frames;
            broken = broken || got->broken;
        }
        EXPECT_EQ(frames, c.frames) << c.gap;
        EXPECT_EQ(broken, c.broken) << c.gap;
    }
}

TEST(ModbusReceiver, AnOverlongFrameIsKeptOnlyFarEnoughToTellSo) {
    Feed f;
    f.send(std::string(1000, '\x01'));
    const auto got = f.receiver.takeFrame(f.at + f.receiver.timing().silenceNs);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes.size(), kMaxFrameBytes + 1);
    EXPECT_EQ(std::get<FrameError>(got->decode()), FrameError::TooLong);
}

TEST(ModbusReceiver, FramesNobodyTakesAreBoundedAndCounted) {
    Feed f;
    for (std::size_t i = 0; i < RtuReceiver::kMaxWaitingFrames + 3; ++i) {
        f.send("ab", f.receiver.timing().silenceNs * 2);
    }
    int taken = 0;
    while (f.receiver.takeFrame(f.at)) {
        ++taken;
    }
    EXPECT_EQ(taken, static_cast<int>(RtuReceiver::kMaxWaitingFrames));
    EXPECT_EQ(f.receiver.lostFrames(), 3U);
}

} // namespace
} // namespace panelsim::modbus
