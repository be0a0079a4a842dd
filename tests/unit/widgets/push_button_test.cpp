// The push button, the framework's hit test and its invalidate, and the canvas's paint for
// kinds built on it, on the image's own framework (the queue, the deliveries, the capture).
#include <vector>

#include "fake_display.h"
#include "framework_fixture.h"
#include "graphics/fontcm14.h"
#include "widgets/canvas.h"
#include "widgets/push_button.h"

namespace widgets_test {
namespace {

constexpr uint32_t kGrey = 0x00C0C0C0;
constexpr uint32_t kBlack = 0;
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kButtonStyle =
    CANVAS_VISIBLE | CANVAS_OUTLINE | CANVAS_FILL | CANVAS_TEXT | CANVAS_TEXT_OPAQUE;

std::vector<PushButtonWidget*> g_clicks;
void recordClick(PushButtonWidget* button) {
    g_clicks.push_back(button);
}

class PushButtonTest : public FrameworkTest {
  protected:
    PushButtonTest() {
        g_clicks.clear();
        WidgetAdd(&g_sRoot, &button.canvas.base);
        hmi_TurnTouchBeep(1);
    }

    // Grey with black text at (10, 20)-(59, 49); black with white text while pressed.
    PushButtonWidget makeButton() {
        return PushButtonWidget{{{sizeof(PushButtonWidget),
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  &display.display(),
                                  {10, 20, 59, 49},
                                  PushButtonMsgProc},
                                 kButtonStyle,
                                 kGrey,
                                 kBlack,
                                 kBlack,
                                 &g_sFontCm14,
                                 "GO",
                                 nullptr,
                                 nullptr},
                                kBlack,
                                kWhite,
                                0,
                                recordClick};
    }

    // A pointer message through the queue, as the platform feeds it, then one processing.
    void pointer(uint32_t message, uint32_t x, uint32_t y) {
        WidgetPointerMessage(message, x, y);
        WidgetMessageQueueProcess();
    }
    bool showsPressed() const {
        return button.pressed == 1 && button.canvas.fillColor == kBlack &&
               button.canvas.textColor == kWhite && button.otherFillColor == kGrey &&
               button.otherTextColor == kBlack;
    }
    bool showsReleased() const {
        return button.pressed == 0 && button.canvas.fillColor == kGrey &&
               button.canvas.textColor == kBlack && button.otherFillColor == kBlack &&
               button.otherTextColor == kWhite;
    }

    fake::FakeDisplay display;
    PushButtonWidget button = makeButton();
};

TEST_F(PushButtonTest, APressOnItTakesThePointerBeepsAndPaintsItPressed) {
    pointer(MSG_PTR_DOWN, 10, 49); // the bottom-left corner is on it
    EXPECT_EQ(g_pPointerWidget, &button.canvas.base);
    EXPECT_EQ(beeps(), 1);
    EXPECT_TRUE(showsPressed());
    EXPECT_FALSE(display.calls().empty()); // the paint its change queued was delivered
    EXPECT_TRUE(g_clicks.empty());
}

TEST_F(PushButtonTest, APressBesideItIsNotItsOwn) {
    for (const auto& [x, y] : {std::pair{9u, 30u}, {60u, 30u}, {30u, 19u}, {30u, 50u}}) {
        EXPECT_EQ(PushButtonMsgProc(&button.canvas.base, MSG_PTR_DOWN, x, y), 0) << x << "," << y;
    }
    pointer(MSG_PTR_DOWN, 100, 100);
    EXPECT_EQ(g_pPointerWidget, nullptr);
    EXPECT_EQ(beeps(), 0);
    EXPECT_TRUE(showsReleased());
    EXPECT_TRUE(display.calls().empty());
}

struct TouchCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> moves; // after a press at (30, 30)
    std::pair<uint32_t, uint32_t> release;
    bool pressedBeforeRelease;
    bool clicks;
};

class PushButtonTouch : public PushButtonTest, public ::testing::WithParamInterface<TouchCase> {};

TEST_P(PushButtonTouch, ShowsWhereThePointerIsAndClicksOnARelease) {
    const TouchCase& c = GetParam();
    pointer(MSG_PTR_DOWN, 30, 30);
    for (const auto& [x, y] : c.moves) {
        pointer(MSG_PTR_MOVE, x, y);
        EXPECT_EQ(g_pPointerWidget, &button.canvas.base) << "the pointer stays the button's";
    }
    EXPECT_EQ(button.pressed, c.pressedBeforeRelease ? 1u : 0u);
    pointer(MSG_PTR_UP, c.release.first, c.release.second);
    EXPECT_TRUE(showsReleased());
    EXPECT_EQ(g_pPointerWidget, nullptr);
    EXPECT_EQ(g_clicks.size(), c.clicks ? 1u : 0u);
    EXPECT_EQ(beeps(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Touches, PushButtonTouch,
    ::testing::Values(TouchCase{"ReleasedOnIt", {}, {30, 30}, true, true},
                      TouchCase{"OffAndBack", {{200, 30}, {59, 20}}, {59, 20}, true, true},
                      TouchCase{"ReleasedOff", {{200, 30}}, {200, 30}, false, false},
                      TouchCase{"ReleasedOffWithoutAMove", {}, {5, 5}, true, false},
                      TouchCase{"BackOnAtTheRelease", {{200, 30}}, {30, 30}, false, true}),
    caseName<TouchCase>);

TEST_F(PushButtonTest, AMoveThatStaysOnOneSideQueuesNoPaint) {
    pointer(MSG_PTR_DOWN, 30, 30);
    display.clear();
    pointer(MSG_PTR_MOVE, 31, 31);
    pointer(MSG_PTR_MOVE, 200, 31);
    const auto afterLeaving = display.calls().size();
    EXPECT_GT(afterLeaving, 0u);
    pointer(MSG_PTR_MOVE, 210, 31);
    EXPECT_EQ(display.calls().size(), afterLeaving);
}

TEST_F(PushButtonTest, PaintsAsItsCanvasDoes) {
    CanvasWidget same = button.canvas;
    same.base.msgProc = CanvasMsgProc;
    EXPECT_EQ(PushButtonMsgProc(&button.canvas.base, MSG_PAINT, 0, 0), 1);
    const auto drawn = display.calls();
    display.clear();
    CanvasPaint(&same);
    EXPECT_EQ(display.calls(), drawn);
    display.clear();
    same.style &= ~uint32_t{CANVAS_VISIBLE};
    CanvasPaint(&same);
    EXPECT_TRUE(display.calls().empty());
}

class ShownWidgets : public FrameworkTest {
  protected:
    Probe a = makeProbe("A");
    Probe b = makeProbe("B");
    Probe c = makeProbe("C");
};

TEST_F(ShownWidgets, HitTestTakesTheEdgesAndNothingBeyond) {
    a.base.position = {10, 20, 30, 40};
    const struct {
        uint32_t x, y;
        int32_t hit;
    } points[] = {{10, 20, 1}, {30, 40, 1}, {20, 30, 1}, {9, 30, 0},       {31, 30, 0},
                  {20, 19, 0}, {20, 41, 0}, {0, 0, 0},   {0x10014, 30, 0}, {20, 0xFFFFFFFF, 0}};
    for (const auto& p : points) {
        EXPECT_EQ(WidgetHitTest(w(a), p.x, p.y), p.hit) << p.x << "," << p.y;
    }
}

TEST_F(ShownWidgets, InvalidateQueuesAPaintOnlyForWhatIsShown) {
    WidgetAdd(&g_sRoot, w(a));
    WidgetAdd(w(c), w(b)); // c and its child b: a subtree that is not in the tree
    EXPECT_EQ(WidgetIsShown(&g_sRoot), 1);
    EXPECT_EQ(WidgetIsShown(w(a)), 1);
    EXPECT_EQ(WidgetIsShown(w(c)), 0);
    EXPECT_EQ(WidgetIsShown(w(b)), 0);
    EXPECT_EQ(WidgetInvalidate(w(c)), 0);
    EXPECT_EQ(WidgetInvalidate(w(b)), 0);
    EXPECT_EQ(g_ulMQWrite, g_ulMQRead);
    EXPECT_EQ(WidgetInvalidate(w(a)), 1);
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{"A", MSG_PAINT, 0, 0}}));
    // A full queue takes no paint: the answer says so.
    for (int i = 0; i < 15; ++i) {
        WidgetMessageQueueAdd(w(a), MSG_PTR_DOWN, 0, 0, 0, 0);
    }
    EXPECT_EQ(WidgetInvalidate(w(a)), 0);
}

} // namespace
} // namespace widgets_test
