// Frames as records: what a switch links, unlinks, releases and queues, at start and from a
// message procedure inside the queue's processing.
#include <array>
#include <vector>

#include "framework_fixture.h"
#include "runtime/frames.h"

namespace widgets_test {
namespace {

int g_shown = 0;
void countShow(const PanelFrame*) {
    ++g_shown;
}

class Frames : public FrameworkTest {
  protected:
    Frames() {
        g_shown = 0;
        g_pShownFrame = nullptr;
    }
    ~Frames() override { g_pShownFrame = nullptr; }

    Probe a = makeProbe("A");
    Probe b = makeProbe("B");
    Probe c = makeProbe("C");
    std::array<Widget*, 2> firstWidgets = {w(a), w(b)};
    std::array<Widget*, 1> secondWidgets = {w(c)};
    PanelFrame firstFrame{firstWidgets.data(), 2, countShow};
    PanelFrame secondFrame{secondWidgets.data(), 1, nullptr};
};

TEST_F(Frames, AShowLinksTheFrameAndQueuesOnePaintOfTheTree) {
    EXPECT_EQ(FrameShow(&firstFrame), 1);
    EXPECT_EQ(childNames(&g_sRoot), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(g_pShownFrame, &firstFrame);
    EXPECT_EQ(g_shown, 1);
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{"A", MSG_PAINT, 0, 0}, {"B", MSG_PAINT, 0, 0}}));

    deliveries.clear();
    EXPECT_EQ(FrameShow(&secondFrame), 1);
    EXPECT_EQ(childNames(&g_sRoot), (std::vector<std::string>{"C"}));
    EXPECT_EQ(a.base.next, nullptr);
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{"C", MSG_PAINT, 0, 0}}));

    // The frame shown again: linked afresh in the same order, painted again.
    FrameShow(&firstFrame);
    FrameShow(&firstFrame);
    EXPECT_EQ(childNames(&g_sRoot), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(g_shown, 3);
}

TEST_F(Frames, ASwitchFromATouchHandlerPaintsTheNewFrameInTheSameProcessing) {
    FrameShow(&firstFrame);
    WidgetMessageQueueProcess();
    a.result = 1; // A takes the pointer, and its release switches frames
    onDelivery = [this](Widget* widget, uint32_t message) {
        if (widget == w(a) && message == MSG_PTR_UP) {
            FrameShow(&secondFrame);
        }
    };
    WidgetPointerMessage(MSG_PTR_DOWN, 1, 1);
    WidgetMessageQueueProcess();
    EXPECT_EQ(g_pPointerWidget, w(a));
    deliveries.clear();
    WidgetMessageQueueAdd(w(b), MSG_PAINT, 0, 0, 0, 0); // queued before the switch
    WidgetPointerMessage(MSG_PTR_UP, 1, 1);
    WidgetPointerMessage(MSG_PTR_DOWN, 2, 2); // a new touch, after the switch
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{"B", MSG_PAINT, 0, 0},
                                                 {"A", MSG_PTR_UP, 1, 1},
                                                 {"C", MSG_PTR_DOWN, 2, 2},
                                                 {"C", MSG_PAINT, 0, 0}}));
    EXPECT_EQ(g_pPointerWidget, nullptr); // C did not take it (its result is 0)
    EXPECT_EQ(childNames(&g_sRoot), (std::vector<std::string>{"C"}));
}

TEST_F(Frames, ASwitchUnderAHeldPointerReleasesIt) {
    FrameShow(&firstFrame);
    b.result = 1;
    WidgetPointerMessage(MSG_PTR_DOWN, 1, 1);
    WidgetMessageQueueProcess();
    ASSERT_EQ(g_pPointerWidget, w(b));
    FrameShow(&secondFrame);
    EXPECT_EQ(g_pPointerWidget, nullptr);
}

TEST_F(Frames, AFullQueueLinksTheFrameAndSaysThePaintIsMissing) {
    for (int i = 0; i < 15; ++i) {
        WidgetMessageQueueAdd(w(c), MSG_PTR_DOWN, 0, 0, 0, 0);
    }
    EXPECT_EQ(FrameShow(&firstFrame), 0);
    EXPECT_EQ(childNames(&g_sRoot), (std::vector<std::string>{"A", "B"}));
}

} // namespace
} // namespace widgets_test
