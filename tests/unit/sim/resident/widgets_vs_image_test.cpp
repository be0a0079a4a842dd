// The same random sequences of widget calls through the image's own framework (host build) and
// through the resident firmware's (over guest memory): the same visits, results, capture,
// beeps and queue state after every step.
#include <algorithm>
#include <array>
#include <random>
#include <tuple>

#include "fake_platform.h"
#include "platform/widget_init.h"
#include "resident_fixture.h"
#include "sim/resident/guest_records.h"
#include "widgets/message_queue.h"
#include "widgets/widget.h"

namespace fake {
namespace {

using namespace panelsim::widget_message;

constexpr int kWidgets = 7; // 0 is the root

using Visit = std::tuple<int, std::uint32_t, std::uint32_t, std::uint32_t>;

// What each widget answers, and a widget that queues a message from inside its delivery.
struct Behaviour {
    std::array<std::uint32_t, kWidgets> results{};
    std::uint32_t nullResult = 0;
    int requeuer = -1;
};

// The image's side: its globals, records and a logging procedure.
std::array<Widget, kWidgets> g_own{};
std::vector<Visit>* g_ownVisits = nullptr;
const Behaviour* g_behaviour = nullptr;
int g_ownBudget = 0;

int ownIndex(const Widget* w) {
    if (w == nullptr) {
        return -1;
    }
    return w == &g_sRoot ? 0 : static_cast<int>(w - g_own.data());
}

int32_t ownProc(Widget* w, uint32_t message, uint32_t param1, uint32_t param2) {
    const int i = ownIndex(w);
    g_ownVisits->emplace_back(i, message, param1, param2);
    if (i == g_behaviour->requeuer && message == kPaint && g_ownBudget > 0) {
        --g_ownBudget;
        WidgetMessageQueueAdd(w, kPtrDown, 9, 9, 1, 0);
    }
    return static_cast<int32_t>(i < 0 ? g_behaviour->nullResult
                                      : g_behaviour->results[static_cast<std::size_t>(i)]);
}

class WidgetsVsImage : public ResidentTest {
  protected:
    WidgetsVsImage() {
        platform.useImageWidgetCalls();
        savedRoot = g_sRoot;
        g_sRoot = Widget{sizeof(Widget), nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0}, ownProc};
        for (int i = 1; i < kWidgets; ++i) {
            g_own[static_cast<std::size_t>(i)] =
                Widget{sizeof(Widget), nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0}, ownProc};
        }
        g_pPointerWidget = nullptr;
        g_bTouchBeep = 0;
        pfnNullWidgetMsgProc = nullptr;
        g_ulMQRead = g_ulMQWrite = 0;
        g_ulToCheckIO = 0;
        g_ucMQMutex = 0;
        g_ownVisits = &ownVisits;
        g_behaviour = &behaviour;

        const GuestAddress proc = guest.code([this](const std::vector<std::uint32_t>& a) {
            const int i = guestIndex(a[0]);
            guestVisits.emplace_back(i, a[1], a[2], a[3]);
            if (i == behaviour.requeuer && a[1] == kPaint && guestBudget > 0) {
                --guestBudget;
                guest.callServed("WidgetMessageQueueAdd", {a[0], kPtrDown, 9, 9, 1, 0});
            }
            return i < 0 ? behaviour.nullResult : behaviour.results[static_cast<std::size_t>(i)];
        });
        guestProc = proc;
        for (int i = 0; i < kWidgets; ++i) {
            records[static_cast<std::size_t>(i)] = guest.ram(32);
            guest.write32(records[static_cast<std::size_t>(i)], 32);
            guest.write32(records[static_cast<std::size_t>(i)] + 28, proc);
        }
        guest.callServed("widgetInit", {records[0]});
    }
    ~WidgetsVsImage() override {
        g_sRoot = savedRoot;
        g_pPointerWidget = nullptr;
        pfnNullWidgetMsgProc = nullptr;
        g_ulMQRead = g_ulMQWrite = 0;
        g_ulToCheckIO = 0;
        g_ownVisits = nullptr;
        g_behaviour = nullptr;
    }

    Widget* own(int i) {
        return i < 0 ? nullptr : i == 0 ? &g_sRoot : &g_own[static_cast<std::size_t>(i)];
    }
    GuestAddress mine(int i) const { return i < 0 ? 0 : records[static_cast<std::size_t>(i)]; }
    int guestIndex(GuestAddress a) const {
        if (a == 0) {
            return -1;
        }
        return static_cast<int>(std::find(records.begin(), records.end(), a) - records.begin());
    }
    std::size_t ownBeeps() const {
        const auto names = platform.callNames();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), "beep"));
    }

    FakePlatform platform;
    Widget savedRoot{};
    std::array<GuestAddress, kWidgets> records{};
    Behaviour behaviour;
    std::vector<Visit> ownVisits;
    std::vector<Visit> guestVisits;
    int guestBudget = 0;
    GuestAddress guestProc = 0;
};

TEST_F(WidgetsVsImage, RandomCallSequencesGiveTheSameDeliveries) {
    std::mt19937 random(4151);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
    // The tree as the invariants allow it to be changed: which list holds each widget.
    std::array<int, kWidgets> listOf{};
    listOf.fill(-1);
    const auto inSubtreeOf = [&](int w, int top) {
        for (int i = w; i >= 0; i = listOf[static_cast<std::size_t>(i)]) {
            if (i == top) {
                return true;
            }
        }
        return false;
    };

    std::size_t deliveries = 0;
    for (int step = 0; step < 3000; ++step) {
        for (auto& r : behaviour.results) {
            r = static_cast<std::uint32_t>(pick(0, 3) == 0 ? pick(1, 5) : 0);
        }
        behaviour.nullResult = static_cast<std::uint32_t>(pick(0, 2));
        behaviour.requeuer = pick(0, 9) == 0 ? pick(0, kWidgets - 1) : -1;
        g_ownBudget = guestBudget = 2;
        const int w = pick(0, kWidgets - 1);
        const int target = pick(0, 7) == 0 ? -1 : w; // now and then the null widget
        const auto message = static_cast<std::uint32_t>(pick(0, 4));
        const auto p1 = static_cast<std::uint32_t>(pick(0, 319));
        const auto p2 = static_cast<std::uint32_t>(pick(0, 239));
        const std::uint32_t stop = static_cast<std::uint32_t>(pick(0, 1));
        std::int64_t ownResult = 0;
        std::int64_t guestResult = 0;
        const int op = pick(0, 11);
        switch (op) {
        case 0:
        case 1: { // add under a parent that is not inside the child's own subtree
            const int parent = pick(0, kWidgets - 1);
            const int child = pick(1, kWidgets - 1);
            const int holder = listOf[static_cast<std::size_t>(child)];
            if ((holder != -1 && holder != parent) || inSubtreeOf(parent, child)) {
                continue;
            }
            listOf[static_cast<std::size_t>(child)] = parent;
            WidgetAdd(own(parent), own(child));
            guest.callServed("WidgetAdd", {mine(parent), mine(child)});
            break;
        }
        case 2:
            if (w == 0) {
                continue;
            }
            listOf[static_cast<std::size_t>(w)] = -1;
            WidgetRemove(own(w));
            guest.callServed("WidgetRemove", {mine(w)});
            break;
        case 3:
            ownResult = WidgetMessageSendPreOrder(own(target), message, p1, p2, stop);
            guestResult = static_cast<std::int32_t>(guest.callServed(
                "WidgetMessageSendPreOrder", {mine(target), message, p1, p2, stop}));
            break;
        case 4:
            ownResult = WidgetMessageSendPostOrder(own(target), message, p1, p2, stop);
            guestResult = static_cast<std::int32_t>(guest.callServed(
                "WidgetMessageSendPostOrder", {mine(target), message, p1, p2, stop}));
            break;
        case 5:
        case 6: {
            const auto post = static_cast<std::uint32_t>(pick(0, 1));
            ownResult = WidgetMessageQueueAdd(own(target), message, p1, p2, post, stop);
            guestResult = guest.callServed("WidgetMessageQueueAdd",
                                           {mine(target), message, p1, p2, post, stop});
            break;
        }
        case 7:
            WidgetMessageQueueProcess();
            firmware.processQueue();
            break;
        case 8:
            WidgetMessageQueueProcessEx(message);
            guest.callServed("WidgetMessageQueueProcessEx", {message});
            break;
        case 9: {
            const auto pointerMessage = static_cast<std::uint32_t>(pick(2, 4));
            ownResult = WidgetPointerMessage(pointerMessage, p1, p2);
            guestResult = firmware.pointer(pointerMessage, p1, p2);
            break;
        }
        case 10:
            hmi_TurnTouchBeep(static_cast<int32_t>(stop));
            guest.callServed("hmi_TurnTouchBeep", {stop});
            break;
        case 11:
            if (pick(0, 1) == 0) {
                WidgetMessageQueueClear();
                guest.callServed("WidgetMessageQueueClear", {});
            } else {
                const bool on = pick(0, 3) != 0;
                RegisterNullWidgetMsgProc(on ? ownProc : nullptr);
                guest.callServed("RegisterNullWidgetMsgProc", {on ? guestProc : 0});
            }
            break;
        default:
            break;
        }
        ASSERT_EQ(guestVisits, ownVisits) << "step " << step << " op " << op;
        ASSERT_EQ(guestResult, ownResult) << "step " << step << " op " << op;
        ASSERT_EQ(guestIndex(firmware.captureHolder()), ownIndex(g_pPointerWidget)) << step;
        ASSERT_EQ(firmware.touchBeepCount(), ownBeeps()) << step;
        ASSERT_EQ(firmware.queueLength(), (g_ulMQWrite - g_ulMQRead) & 15u) << step;
        ASSERT_EQ(firmware.pendingCheckIo(), g_ulToCheckIO) << step;
        deliveries += ownVisits.size();
        ownVisits.clear();
        guestVisits.clear();
    }
    EXPECT_GT(deliveries, 1000u);
}

} // namespace
} // namespace fake
