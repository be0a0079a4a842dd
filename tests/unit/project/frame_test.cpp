// The frame switch and frame 1 once the project has started.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "platform/display_init.h"
#include "platform/hmi_init.h"
#include "platform/widget_init.h"
#include "project/frame0.h"
#include "project/frame1.h"
#include "project_state.h"
#include "recording_widget_calls.h"

namespace {

using fake::Call;
using fake::FakePlatform;
using project_test::address;

class Frame : public ::testing::Test {
  protected:
    Frame() {
        project_test::recordWidgetCalls(fake_);
        fake_.driverRecords[1] = project_test::recordingDisplay();
        hmi_Init(1);
        hmi_TurnTouchBeep(1); // as main leaves it: a handled press would beep
        _frame0();
        fake_.calls.clear();
    }

    // The recorded framework calls, without drawing and other services.
    std::vector<Call> widgetCalls() const {
        std::vector<Call> calls;
        for (const auto& call : fake_.calls) {
            if (call.name.rfind("Widget", 0) == 0) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    void expectFrameLinkedInOrder() const {
        const Widget* widget = g_sRoot.child;
        for (auto* expected : project_test::frameWidgets()) {
            ASSERT_EQ(widget, &expected->base);
            widget = widget->next;
        }
        EXPECT_EQ(widget, nullptr);
    }

    void expectOnePaintQueued() const {
        ASSERT_EQ((g_ulMQWrite - g_ulMQRead) & (kMessageQueueLength - 1), 1u);
        EXPECT_EQ(g_pMQ[g_ulMQRead].widget, &g_sRoot);
        EXPECT_EQ(g_pMQ[g_ulMQRead].message, MSG_PAINT);
    }

    project_test::ProjectState state_;
    FakePlatform fake_;
};

TEST_F(Frame, SwitchingToFrameOneAgainRelinksTheNineWidgets) {
    hmi_GotoFrame(1);

    const auto root = address(&g_sRoot);
    std::vector<Call> expected = {{"WidgetMessageQueueProcessEx", {MSG_PAINT}}};
    for (auto* widget : project_test::frameWidgets()) {
        expected.push_back({"WidgetRemove", {address(&widget->base)}});
    }
    for (auto* widget : project_test::frameWidgets()) {
        expected.push_back({"WidgetAdd", {root, address(&widget->base)}});
    }
    expected.push_back({"WidgetMessageQueueClear", {}});
    expected.push_back({"WidgetMessageQueueAdd", {root, MSG_PAINT, 0, 0, 0, 0}});
    EXPECT_EQ(widgetCalls(), expected);
    expectFrameLinkedInOrder();
    expectOnePaintQueued();
    EXPECT_EQ(_CurrentFrame, 1);
}

TEST_F(Frame, AnyOtherFrameNumberOnlyRepaints) {
    for (int32_t frame : {0, 2, -1}) {
        fake_.calls.clear();
        hmi_GotoFrame(frame);
        EXPECT_EQ(widgetCalls(),
                  (std::vector<Call>{
                      {"WidgetMessageQueueProcessEx", {MSG_PAINT}},
                      {"WidgetMessageQueueClear", {}},
                      {"WidgetMessageQueueAdd", {address(&g_sRoot), MSG_PAINT, 0, 0, 0, 0}},
                  }))
            << "frame " << frame;
        EXPECT_EQ(_CurrentFrame, 1);
        expectFrameLinkedInOrder();
        expectOnePaintQueued();
    }
}

// A widget outside the frame that notes what reaches it.
int32_t probeProc(Widget*, uint32_t message, uint32_t, uint32_t) {
    FakePlatform::current().record("probe", {message});
    return 0;
}

TEST_F(Frame, PaintsQueuedBeforeTheSwitchAreDeliveredAndTheRestDropped) {
    Widget probe{sizeof(Widget), nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0}, probeProc};
    WidgetMessageQueueClear();
    WidgetMessageQueueAdd(&probe, MSG_PAINT, 0, 0, 0, 0);
    WidgetMessageQueueAdd(&probe, MSG_PTR_DOWN, 5, 5, 0, 0);
    WidgetMessageQueueAdd(&probe, MSG_PAINT, 0, 0, 0, 0);
    fake_.calls.clear();

    hmi_GotoFrame(1);

    std::vector<std::string> seen;
    for (const auto& call : fake_.calls) {
        if (call.name == "probe") {
            seen.push_back("probe " + std::to_string(call.args[0]));
        } else if (call.name == "WidgetRemove") {
            seen.push_back("switch");
            break;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"probe 1", "probe 1", "switch"}));
    expectOnePaintQueued();
}

TEST_F(Frame, ContextIsSetUpAnewOnEverySwitch) {
    globalContext = GrContext{};
    hmi_GotoFrame(1);
    EXPECT_EQ(globalContext.display, &g_sDisplayDriverROM);
    EXPECT_EQ(globalContext.clip.xMin, 0);
    EXPECT_EQ(globalContext.clip.yMin, 0);
    EXPECT_EQ(globalContext.clip.xMax, 319);
    EXPECT_EQ(globalContext.clip.yMax, 239);
}

TEST_F(Frame, TouchesAreHandledByNoWidget) {
    WidgetMessageQueueProcess(); // the frame's first paint
    struct Point {
        uint32_t x, y;
    };
    // Corners, a label (Label4), a caption and the middle of the screen.
    for (const Point p :
         {Point{0, 0}, Point{319, 239}, Point{50, 70}, Point{45, 30}, Point{160, 120}}) {
        fake_.calls.clear();
        EXPECT_EQ(WidgetPointerMessage(MSG_PTR_DOWN, p.x, p.y), 1);
        WidgetMessageQueueProcess();
        EXPECT_EQ(g_pPointerWidget, nullptr) << p.x << "," << p.y;
        WidgetPointerMessage(MSG_PTR_MOVE, p.x + 1, p.y);
        WidgetPointerMessage(MSG_PTR_UP, p.x + 1, p.y);
        WidgetMessageQueueProcess();
        EXPECT_EQ(g_pPointerWidget, nullptr);
        for (const auto& name : fake_.callNames()) {
            EXPECT_NE(name, "beep") << "touch at " << p.x << "," << p.y;
            EXPECT_EQ(name.rfind("display:", 0), std::string::npos) << "touch drew: " << name;
        }
    }
    EXPECT_EQ(g_bTouchBeep, 1);
}

} // namespace
