// The standard tick and I/O scan, and the output scan over a table of the application's
// length, with hooks that record the order they run in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/widget_init.h"
#include "runtime/scan_cycle.h"
#include "test_application.h"

namespace {

using runtime_test::first;
using runtime_test::second;
using runtime_test::third;

std::vector<std::string> g_calls;
std::vector<uint32_t> g_requests; // tick counts at which the queue was asked for a check
int32_t g_pollResult = 0;

int32_t recordAdd(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2,
                  uint32_t postOrder, uint32_t stopOnHandled) {
    const bool check = widget == nullptr && message == MSG_CHECK_IO && param1 == 0 && param2 == 0 &&
                       postOrder == 0 && stopOnHandled == 0;
    g_requests.push_back(check ? uint32_t{g_TimerTicksCount} : 0xFFFFFFFFu);
    return 1;
}

int32_t ladder() {
    g_calls.push_back("ladder");
    return 7;
}
void binding() {
    g_calls.push_back("binding");
}
int32_t poll() {
    g_calls.push_back("poll");
    return g_pollResult;
}
int32_t input(int32_t argument) {
    g_calls.push_back("input " + std::to_string(argument));
    return 0;
}
// Shown on every scan while dirty is set: it leaves the mark alone.
int32_t showEveryScan(PVar* v) {
    g_calls.push_back("show " + std::to_string(v->value));
    return 0;
}
// Shown once per change: it clears the mark.
int32_t showOnce(PVar* v) {
    v->dirty = 0;
    g_calls.push_back("once " + std::to_string(v->value));
    return 0;
}

struct EveryHook : panel::ScanHooks {
    static constexpr auto ladder = ::ladder;
    static constexpr auto binding = ::binding;
    static constexpr auto poll = ::poll;
    static constexpr PVar* pollError = &third;
    static constexpr auto input = ::input;
};
struct PollOnly : panel::ScanHooks {
    static constexpr auto poll = ::poll;
    static constexpr PVar* pollError = &third;
};
struct Nothing : panel::ScanHooks {
    static constexpr std::nullptr_t input = nullptr;
};

class ScanCycle : public ::testing::Test {
  protected:
    ScanCycle() {
        runtime_test::resetApplication();
        g_calls.clear();
        g_requests.clear();
        g_pollResult = 0;
        g_TimerTicksCount = 0;
        WidgetMessageQueueAdd = recordAdd; // restored by the fake platform
    }
    ~ScanCycle() override {
        runtime_test::resetApplication();
        g_TimerTicksCount = 0;
    }
    fake::FakePlatform platform_;
};

TEST_F(ScanCycle, TheTickRequestsOnMultiplesOfItsDivisorOnceTheTableIsFilled) {
    for (int i = 0; i < 7; ++i) {
        panel::scanTick<3>();
    }
    EXPECT_TRUE(g_requests.empty());
    var_table_init();
    EXPECT_EQ(table_init_flag, 1);
    for (int i = 0; i < 7; ++i) {
        panel::scanTick<3>();
    }
    EXPECT_EQ(g_requests, (std::vector<uint32_t>{9, 12}));
    g_requests.clear();
    g_TimerTicksCount = 4294967289u; // a multiple of 10 comes at 4294967290, then at 0
    for (int i = 0; i < 11; ++i) {
        panel::scanTick();
    }
    EXPECT_EQ(g_requests, (std::vector<uint32_t>{4294967290u, 0}));
}

TEST_F(ScanCycle, AScanRunsTheHooksInOrderAndTheErrorFollowsThePoll) {
    var_table_init();
    var_set(&first, 5);
    first.displayProc = showEveryScan;
    g_pollResult = 3;
    EXPECT_EQ(panel::runIoScan<EveryHook>(), 1);
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"ladder", "binding", "show 5", "poll", "input 1"}));
    EXPECT_EQ(third.value, 1);
    g_calls.clear();
    g_pollResult = 0;
    panel::runIoScan<PollOnly>();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"show 5", "poll"}));
    EXPECT_EQ(third.value, 0);
    g_calls.clear();
    panel::runIoScan<Nothing>();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"show 5"}));
}

TEST_F(ScanCycle, AChangeIsShownOnEveryScanUntilItsProcedureClearsTheMark) {
    var_table_init();
    first.displayProc = showEveryScan;
    second.displayProc = showOnce;
    var_set(&first, 1);
    var_set(&second, 2);
    for (int scan = 0; scan < 3; ++scan) {
        default_output(1);
    }
    EXPECT_EQ(g_calls, (std::vector<std::string>{"show 1", "once 2", "show 1", "show 1"}));
    EXPECT_EQ(second.lastValue, 2); // the snapshot covers the whole table, of whatever length
    g_calls.clear();
    var_set(&second, 3);
    default_output(1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"show 1", "once 3"}));
}

} // namespace
