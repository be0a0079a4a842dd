// The tick's I/O-check requests and the I/O scan they lead to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/hmi_uart.h"
#include "platform/vexa_io.h"
#include "platform/widget_init.h"
#include "project/dict.h"
#include "project/frame0.h"
#include "runtime/scan_cycle.h"
#include "vars_state.h"
#include "widgets/message_queue.h"

namespace {

using fake::Call;
using fake::FakePlatform;

// Tick counts at which the tick asked the queue for something, with the arguments it passed.
std::vector<uint32_t> g_requestTicks;
std::vector<std::vector<uint64_t>> g_requestArgs;

int32_t recordRequest(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2,
                      uint32_t postOrder, uint32_t stopOnHandled) {
    g_requestTicks.push_back(uint32_t{g_TimerTicksCount});
    g_requestArgs.push_back(
        {reinterpret_cast<uintptr_t>(widget), message, param1, param2, postOrder, stopOnHandled});
    return 1;
}

class Tick : public ::testing::Test {
  protected:
    Tick() {
        g_requestTicks.clear();
        g_requestArgs.clear();
        g_TimerTicksCount = 0;
        WidgetMessageQueueAdd = recordRequest; // restored by the fake platform
    }
    ~Tick() override { g_TimerTicksCount = 0; }

    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            hmi_TimerTrigger();
        }
    }

    project_test::VarsState vars_;
    FakePlatform fake_;
};

TEST_F(Tick, CountsButRequestsNothingBeforeTheTableExists) {
    ticks(35);
    EXPECT_EQ(g_TimerTicksCount, 35u);
    EXPECT_TRUE(g_requestTicks.empty());
}

TEST_F(Tick, RequestsOnEveryMultipleOfTenOnceTheTableExists) {
    ticks(3);
    var_table_init();
    ticks(30);
    EXPECT_EQ(g_requestTicks, (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(g_requestArgs.front(), (std::vector<uint64_t>{0, MSG_CHECK_IO, 0, 0, 0, 0}));
}

TEST_F(Tick, FirstRequestAfterTheTableComesOnTheNextMultipleOfTen) {
    ticks(10); // a multiple of ten before the table: nothing
    ticks(4);
    var_table_init();
    ticks(5);
    EXPECT_TRUE(g_requestTicks.empty());
    ticks(1);
    EXPECT_EQ(g_requestTicks, (std::vector<uint32_t>{20}));
}

TEST_F(Tick, WrapShortensOneInterval) {
    var_table_init();
    g_TimerTicksCount = 4294967289u;
    ticks(1);
    ticks(5);
    ticks(1);
    ticks(10);
    EXPECT_EQ(g_requestTicks, (std::vector<uint32_t>{4294967290u, 0, 10}));
}

// The scan against the fake platform, through the image's own queue.
class Scan : public ::testing::Test {
  protected:
    Scan() {
        hmi_uart_Init();
        hmi_vexa_io_Init();
        RegisterNullWidgetMsgProc(default_timer_proc);
        var_table_init();
    }
    ~Scan() override {
        RegisterNullWidgetMsgProc(nullptr);
        g_ulToCheckIO = 0;
        g_TimerTicksCount = 0;
    }

    int reads() const {
        int n = 0;
        for (const auto& call : fake_.calls) {
            n += call.name == "vexa_ReadAIAll" ? 1 : 0;
        }
        return n;
    }

    project_test::VarsState vars_;
    FakePlatform fake_;
};

TEST_F(Scan, ManyRequestsGiveOneScanPerProcessing) {
    for (int i = 0; i < 30; ++i) {
        hmi_TimerTrigger();
    }
    EXPECT_EQ(g_ulToCheckIO, 3u);
    WidgetMessageQueueProcess();
    EXPECT_EQ(reads(), 1);
    WidgetMessageQueueProcess(); // nothing requested since
    EXPECT_EQ(reads(), 1);
}

int32_t recordDisplay(PVar* v) {
    FakePlatform::current().record(v == &Dev_Q_5120_1_ERROR ? "display ERROR" : "display AI0");
    return 0;
}

TEST_F(Scan, OutputScanRunsBeforeThePoll) {
    Dev_Q_5120_1_AI0.displayProc = recordDisplay;
    var_set(&Dev_Q_5120_1_AI0, 4);
    fake_.readings[0] = 9.0f;
    EXPECT_EQ(default_timer_proc(nullptr, MSG_CHECK_IO, 0, 0), 1);
    EXPECT_EQ(fake_.callNames(),
              (std::vector<std::string>{"display AI0", "uart_SetTimeOut", "vexa_ReadAIAll"}));
    EXPECT_EQ(Dev_Q_5120_1_AI0.lastValue, 4); // the snapshot came before the read
    EXPECT_EQ(Dev_Q_5120_1_AI0.value, 9);
}

TEST_F(Scan, ErrorFollowsTheReadInTheSameScan) {
    Dev_Q_5120_1_ERROR.displayProc = recordDisplay;
    fake_.readAIAllResult = 0;
    default_timer_proc(nullptr, MSG_CHECK_IO, 0, 0);
    EXPECT_EQ(Dev_Q_5120_1_ERROR.value, 1);
    EXPECT_EQ(Dev_Q_5120_1_ERROR.lastValue, 0); // seen by the output scan of the next scan

    fake_.calls.clear();
    fake_.readAIAllResult = 1;
    default_timer_proc(nullptr, MSG_CHECK_IO, 0, 0);
    EXPECT_EQ(Dev_Q_5120_1_ERROR.value, 0);
    EXPECT_EQ(Dev_Q_5120_1_ERROR.lastValue, 1);
    EXPECT_EQ(fake_.callNames().front(), "display ERROR");
}

TEST_F(Scan, DisabledModuleStillScansAndClearsTheError) {
    Dev_Q_5120_1_ERROR.value = 1;
    Dev_Q_5120_1_ENABLE_DEVICE.value = 0;
    Dev_Q_5120_1_AI1.value = 6;
    EXPECT_EQ(default_timer_proc(nullptr, MSG_CHECK_IO, 0, 0), 1);
    EXPECT_TRUE(fake_.calls.empty());
    EXPECT_EQ(Dev_Q_5120_1_ERROR.value, 0);
    EXPECT_EQ(Dev_Q_5120_1_AI1.lastValue, 6); // the output scan ran
}

TEST_F(Scan, AnyArgumentsRunTheSameFullScan) {
    EXPECT_EQ(default_timer_proc(&g_sRoot, MSG_PAINT, 7, 9), 1);
    EXPECT_EQ(default_timer_proc(nullptr, MSG_PTR_UP, 0xFFFFFFFFu, 0), 1);
    EXPECT_EQ(reads(), 2);
}

} // namespace
