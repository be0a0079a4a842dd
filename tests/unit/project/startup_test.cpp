// The image's start-up on the host, against the fake platform and the image's own framework.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform/hmi_init.h"
#include "project/dict.h"
#include "project/frame0.h"
#include "project_state.h"
#include "recording_widget_calls.h"

extern "C" int image_main(void);

namespace {

using fake::Call;
using fake::FakePlatform;
using project_test::address;

class StartUp : public ::testing::Test {
  protected:
    StartUp() {
        project_test::recordWidgetCalls(fake_);
        fake_.driverRecords[1] = project_test::recordingDisplay();
    }
    project_test::ProjectState state_;
    FakePlatform fake_;
};

TEST_F(StartUp, CallsInOrderWithTheFlushBeforeAnyPaint) {
    EXPECT_EQ(image_main(), 0);

    const auto root = address(&g_sRoot);
    std::vector<Call> expected = {
        {"deviceControl", {HMI_CTL_DELAY_US, 0, 100000}},
        {"driverInit1", {1}},
        {"widgetInit", {root}},
        {"deviceControl", {HMI_CTL_BACKLIGHT, 0, 180}},
        {"deviceControl", {HMI_CTL_PANEL_LED, 0, 0}},
        {"beep", {}},
        {"hmi_TurnTouchBeep", {1}},
        {"uart_Open:COM1,115200,N,8,1", {}},
        {"RegisterNullWidgetMsgProc", {reinterpret_cast<uintptr_t>(default_timer_proc)}},
        {"WidgetMessageQueueProcessEx", {MSG_PAINT}},
    };
    for (auto* widget : project_test::frameWidgets()) {
        expected.push_back({"WidgetAdd", {root, address(&widget->base)}});
    }
    expected.push_back({"WidgetMessageQueueClear", {}});
    expected.push_back({"WidgetMessageQueueAdd", {root, MSG_PAINT, 0, 0, 0, 0}});
    expected.push_back({"display:flush", {address(fake_.driverRecords[1].displayData)}});
    EXPECT_EQ(fake_.calls, expected);
}

TEST_F(StartUp, LeavesFrameOneLinkedWithOnePaintQueued) {
    fake_.uartOpenHandle = 0xC0FFEE;
    image_main();

    // The canvas first, then the labels, each with the root as parent.
    const Widget* widget = g_sRoot.child;
    for (auto* expected : project_test::frameWidgets()) {
        ASSERT_EQ(widget, &expected->base);
        EXPECT_EQ(widget->parent, &g_sRoot);
        EXPECT_EQ(widget->child, nullptr);
        widget = widget->next;
    }
    EXPECT_EQ(widget, nullptr);

    ASSERT_EQ((g_ulMQWrite - g_ulMQRead) & (kMessageQueueLength - 1), 1u);
    const WidgetMessage& paint = g_pMQ[g_ulMQRead];
    EXPECT_EQ(paint.flags, 0u); // pre-order, not stopping at the first handler
    EXPECT_EQ(paint.widget, &g_sRoot);
    EXPECT_EQ(paint.message, MSG_PAINT);
    EXPECT_EQ(paint.param1, 0u);
    EXPECT_EQ(paint.param2, 0u);
    EXPECT_EQ(g_ulToCheckIO, 0u);

    EXPECT_EQ(COM1_1, 0xC0FFEEu);
    EXPECT_EQ(Dev_Q_5120_1, 0xC0FFEEu);
    EXPECT_EQ(_CurrentFrame, 1);
    EXPECT_EQ(table_init_flag, 1);
    EXPECT_EQ(__var_table[12], &Dev_Q_5120_1_ENABLE_DEVICE);
    EXPECT_EQ(pfnNullWidgetMsgProc, default_timer_proc);
    EXPECT_EQ(g_bTouchBeep, 1);
}

} // namespace
