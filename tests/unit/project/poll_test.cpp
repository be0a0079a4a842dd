// The poll of the remote module: its gates, its calls and the conversion of the readings.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "fake_platform.h"
#include "platform/hmi_uart.h"
#include "platform/vexa_io.h"
#include "project/dict.h"
#include "project/frame0.h"
#include "runtime/scan_cycle.h"
#include "vars_state.h"

namespace {

using fake::Call;
using fake::FakePlatform;

class Poll : public ::testing::Test {
  protected:
    Poll() {
        hmi_uart_Init();
        hmi_vexa_io_Init();
        Dev_Q_5120_1 = 0x77;
    }
    ~Poll() override { Dev_Q_5120_1 = 0; }

    project_test::VarsState vars_;
    FakePlatform fake_;
};

const std::array<PVar*, 8> kChannels = {&Dev_Q_5120_1_AI0, &Dev_Q_5120_1_AI1, &Dev_Q_5120_1_AI2,
                                        &Dev_Q_5120_1_AI3, &Dev_Q_5120_1_AI4, &Dev_Q_5120_1_AI5,
                                        &Dev_Q_5120_1_AI6, &Dev_Q_5120_1_AI7};

TEST_F(Poll, EnableVariablesGateTheCalls) {
    const Call timeOut{"uart_SetTimeOut", {0x77, 200, 0}};
    const Call read{"vexa_ReadAIAll", {0x77, 1}};
    struct Case {
        int32_t device, ai, read;
        std::vector<Call> calls;
        bool undefinedCleared;
    };
    const Case cases[] = {
        {1, 1, 1, {timeOut, read}, true},  {0, 1, 1, {}, false},       {0, 0, 0, {}, false},
        {1, 0, 1, {timeOut}, true},        {1, 1, 0, {timeOut}, true}, {1, 0, 0, {timeOut}, true},
        {-1, 2, 3, {timeOut, read}, true}, // any non-zero value enables
    };
    for (const auto& c : cases) {
        fake_.calls.clear();
        fake_.readAIAllResult = 0; // a failing read, so that a result of 0 means "no read"
        fake_.readings.fill(5.0f);
        for (auto* v : kChannels) {
            v->value = 3;
        }
        Dev_Q_5120_1_ENABLE_DEVICE.value = c.device;
        Dev_Q_5120_1_ENABLE_AI.value = c.ai;
        Dev_Q_5120_1_R_ACTION.value = c.read;
        __UNDEFINED__.value = 9;
        __UNDEFINED__.dirty = 0;

        const int32_t result = polling_Dev_Q_5120_1();

        const bool didRead = c.calls.size() == 2;
        SCOPED_TRACE(testing::Message()
                     << "device " << c.device << ", ai " << c.ai << ", read " << c.read);
        EXPECT_EQ(fake_.calls, c.calls);
        EXPECT_EQ(result, didRead ? 1 : 0);
        EXPECT_EQ(__UNDEFINED__.value, c.undefinedCleared ? 0 : 9);
        EXPECT_EQ(__UNDEFINED__.dirty, 0); // cleared directly, not marked
        for (auto* v : kChannels) {
            EXPECT_EQ(v->value, didRead ? 5 : 3);
        }
    }
}

TEST_F(Poll, ResultReportsAFailedReadOnly) {
    for (const auto& [readResult, pollResult] :
         std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 0}, {2, 0}, {-1, 0}}) {
        fake_.readAIAllResult = readResult;
        EXPECT_EQ(polling_Dev_Q_5120_1(), pollResult) << "read result " << readResult;
    }
}

TEST_F(Poll, ReadingsAreTruncatedAndSaturated) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float reading;
        int32_t stored;
    };
    const Case cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {0.99f, 0},
        {-0.99f, 0},
        {std::numeric_limits<float>::denorm_min(), 0},
        {-std::numeric_limits<float>::denorm_min(), 0},
        {std::numeric_limits<float>::min(), 0}, // smallest normal
        {1.0f, 1},
        {-1.0f, -1},
        {1.5f, 1},
        {12.7f, 12},
        {-12.7f, -12},
        {8388607.5f, 8388607},       // the last float with a fraction
        {16777216.0f, 16777216},     // integers beyond the mantissa are shifted left
        {123456789.0f, 123456792},   // (its nearest float)
        {2147483520.0f, 2147483520}, // the largest float below 2^31
        {-2147483520.0f, -2147483520},
        {2147483648.0f, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {3.0e9f, INT32_MAX},
        {-3.0e9f, INT32_MIN},
        {std::numeric_limits<float>::max(), INT32_MAX},
        {std::numeric_limits<float>::lowest(), INT32_MIN},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
        {std::bit_cast<float>(0x7F800001u), 0}, // signalling NaN
    };
    for (std::size_t first = 0; first < std::size(cases); first += 8) {
        fake_.readings.fill(0.0f);
        for (std::size_t i = first; i < std::min(first + 8, std::size(cases)); ++i) {
            fake_.readings[i - first] = cases[i].reading;
        }
        polling_Dev_Q_5120_1();
        for (std::size_t i = first; i < std::min(first + 8, std::size(cases)); ++i) {
            EXPECT_EQ(kChannels[i - first]->value, cases[i].stored)
                << "reading " << cases[i].reading << " (bits 0x" << std::hex
                << std::bit_cast<uint32_t>(cases[i].reading) << ")";
            EXPECT_EQ(panel::floatToInt32(cases[i].reading), cases[i].stored);
        }
    }
}

TEST_F(Poll, ChannelsInOrderAndUnchangedReadingsNotMarked) {
    fake_.readings = {0.5f, 1.0f, 2.0f, 3.9f, -4.0f, 5.0f, 6.0f, 7.0f};
    Dev_Q_5120_1_AI3.value = 3; // the same after conversion
    polling_Dev_Q_5120_1();
    const std::array<int32_t, 8> expected = {0, 1, 2, 3, -4, 5, 6, 7};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(kChannels[i]->value, expected[i]) << "channel " << i;
        EXPECT_EQ(kChannels[i]->dirty, i == 0 || i == 3 ? 0 : 1) << "channel " << i;
        EXPECT_EQ(kChannels[i]->flags & PVAR_FLAG_WRITE, 0) << "channel " << i;
    }
}

TEST_F(Poll, AFailedReadThatFillsNothingStoresZeros) {
    for (auto* v : kChannels) {
        v->value = 11;
    }
    // A read that reports failure and leaves the buffer as it found it.
    vexa_ReadAIAll = [](uint32_t, int32_t, float*) -> int32_t { return 0; };
    EXPECT_EQ(polling_Dev_Q_5120_1(), 1);
    for (auto* v : kChannels) {
        EXPECT_EQ(v->value, 0);
        EXPECT_EQ(v->dirty, 1);
    }
}

TEST_F(Poll, UsesTheHandleAsItIsAtEachPoll) {
    polling_Dev_Q_5120_1();
    Dev_Q_5120_1 = 0xABCD;
    polling_Dev_Q_5120_1();
    EXPECT_EQ(fake_.calls, (std::vector<Call>{{"uart_SetTimeOut", {0x77, 200, 0}},
                                              {"vexa_ReadAIAll", {0x77, 1}},
                                              {"uart_SetTimeOut", {0xABCD, 200, 0}},
                                              {"vexa_ReadAIAll", {0xABCD, 1}}}));
}

} // namespace
