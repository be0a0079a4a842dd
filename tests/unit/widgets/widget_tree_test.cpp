// Linking and unlinking widgets, the two delivery walks, pointer capture and the touch beep.
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "framework_fixture.h"

namespace widgets_test {
namespace {

using Names = std::vector<std::string>;

class WidgetTreeTest : public FrameworkTest {
  protected:
    Probe a = makeProbe("A"), b = makeProbe("B"), c = makeProbe("C"), d = makeProbe("D"),
          e = makeProbe("E"), p = makeProbe("P"), q = makeProbe("Q");

    // The name must be one of the seven letters: at() throws for others, so callers handle '\0'
    // before they come here.
    Probe& byName(char name) {
        std::map<char, Probe*> all{{'A', &a}, {'B', &b}, {'C', &c}, {'D', &d},
                                   {'E', &e}, {'P', &p}, {'Q', &q}};
        return *all.at(name);
    }

    // root: A, B(C)
    void buildSmallTree() {
        // The default procedure logs nothing, so the root gets the probe procedure to appear among
        // the visits; its answer is then rootResult.
        g_sRoot.msgProc = probeProc;
        WidgetAdd(&g_sRoot, w(a));
        WidgetAdd(&g_sRoot, w(b));
        WidgetAdd(w(b), w(c));
    }
};

struct ListCase {
    const char* ops; // "+X" adds X under P, "-X" removes X
    Names children;  // P's children afterwards
};

class WidgetListTest : public WidgetTreeTest, public ::testing::WithParamInterface<ListCase> {};

// Replays the operations on P's list and remembers each widget named. "+A +B +C -B -A +B" goes
// through A B C, A C and C to C B. A is then unlisted, so its next link must be null while its
// parent is still P.
TEST_P(WidgetListTest, AddAndRemoveKeepTheChildList) {
    std::istringstream ops(GetParam().ops);
    std::string op;
    std::string touched;
    while (ops >> op) {
        Probe& target = byName(op[1]);
        touched += op[1];
        if (op[0] == '+') {
            WidgetAdd(w(p), w(target));
        } else {
            WidgetRemove(w(target));
        }
    }
    EXPECT_EQ(childNames(w(p)), GetParam().children);
    for (char name : touched) {
        Probe& probe = byName(name);
        // Removal keeps the parent, so every widget once added still names P.
        EXPECT_EQ(probe.base.parent, w(p)) << name;
        const bool listed = std::find(GetParam().children.begin(), GetParam().children.end(),
                                      std::string(1, name)) != GetParam().children.end();
        // With a leftover link, re-adding A behind B in "+A +B -A +A" could close a loop, with A
        // pointing back to B.
        if (!listed) {
            EXPECT_EQ(probe.base.next, nullptr) << name << " left linked to a sibling";
        }
    }
}

// Adding a listed widget again keeps its place, whereas removing it first moves it to the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, WidgetListTest,
    ::testing::Values(ListCase{"+A", {"A"}}, ListCase{"+A +B +C", {"A", "B", "C"}},
                      ListCase{"+A +B +A", {"A", "B"}},    // already listed
                      ListCase{"+A +B +B", {"A", "B"}},    // already last
                      ListCase{"+A +B +C -A", {"B", "C"}}, // first
                      ListCase{"+A +B +C -B", {"A", "C"}}, // middle
                      ListCase{"+A +B +C -C", {"A", "B"}}, // last
                      ListCase{"+A -A", {}},               // only child
                      ListCase{"+A +B -A -A", {"B"}},      // twice
                      ListCase{"+A +B -A +A", {"B", "A"}}, // re-added at the end
                      ListCase{"+A +B +C -B -A +B", {"C", "B"}}),
    [](const ::testing::TestParamInfo<ListCase>& param) {
        // Test names may hold only letters, digits and underscores and must differ within the
        // suite, so the signs and spaces are spelled out.
        std::string name; // "+A -B" -> "AddA_RemoveB"
        for (const char c : std::string_view(param.param.ops)) {
            name += c == '+' ? "Add" : c == '-' ? "Remove" : c == ' ' ? "_" : std::string(1, c);
        }
        return name;
    });

TEST_F(WidgetTreeTest, RemovingAWidgetNeverAddedChangesNothing) {
    WidgetAdd(w(p), w(a));
    // B has no parent whose list could be searched, so removal has to stop there and not follow
    // the null link.
    WidgetRemove(w(b));
    EXPECT_EQ(childNames(w(p)), Names{"A"});
    EXPECT_EQ(b.base.parent, nullptr);
    EXPECT_EQ(b.base.next, nullptr);
}

TEST_F(WidgetTreeTest, StaleParentDoesNotUnlinkAnotherList) {
    // A was removed from P and keeps P as its parent; P's list now starts with B.
    WidgetAdd(w(p), w(a));
    WidgetAdd(w(p), w(b));
    WidgetRemove(w(a));
    WidgetAdd(w(b), w(c));
    // A's parent link still leads to P, whose list now holds only B. The search finds no A there
    // and must leave both B and its child C in place.
    WidgetRemove(w(a));
    EXPECT_EQ(childNames(w(p)), Names{"B"});
    EXPECT_EQ(childNames(w(b)), Names{"C"});
}

TEST_F(WidgetTreeTest, SubtreeLeavesAndReturnsWithItsWidget) {
    buildSmallTree();
    WidgetAdd(w(c), w(d));
    // C and D stay attached below B, so the root's walk loses all three, and adding B under Q
    // brings them back in the same shape.
    WidgetRemove(w(b));
    WidgetMessageSendPreOrder(&g_sRoot, MSG_PAINT, 0, 0, 0);
    EXPECT_EQ(visited(), (Names{"root", "A"}));

    deliveries.clear();
    WidgetAdd(w(q), w(b));
    WidgetMessageSendPreOrder(w(q), MSG_PAINT, 0, 0, 0);
    EXPECT_EQ(visited(), (Names{"Q", "B", "C", "D"}));
    EXPECT_EQ(b.base.parent, w(q));
    EXPECT_EQ(c.base.parent, w(b));
}

struct CaptureCase {
    char holder;
    char removed;
    bool kept;
};

class CaptureOnRemoveTest : public WidgetTreeTest,
                            public ::testing::WithParamInterface<CaptureCase> {};

// Removal checks whether the holder can still be reached from the root and drops the capture if
// not. Taking B out cuts off its descendant D, so D loses the capture; taking D out leaves its
// ancestor C reachable, so C keeps it.
TEST_P(CaptureOnRemoveTest, CaptureEndsOnlyWhenTheHolderLeavesTheTree) {
    // root: A, B(C(D))
    buildSmallTree();
    WidgetAdd(w(c), w(d));
    Widget* holder = w(byName(GetParam().holder));
    g_pPointerWidget = holder;
    WidgetRemove(w(byName(GetParam().removed)));
    EXPECT_EQ(g_pPointerWidget, GetParam().kept ? holder : nullptr);
    EXPECT_TRUE(deliveries.empty()) << "the reachability test must call no procedure";
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureOnRemoveTest,
                         ::testing::Values(CaptureCase{'C', 'A', true},  // unrelated
                                           CaptureCase{'C', 'D', true},  // below the holder
                                           CaptureCase{'C', 'C', false}, // the holder
                                           CaptureCase{'D', 'B', false}, // an ancestor
                                           CaptureCase{'D', 'E', true}), // never added
                         [](const ::testing::TestParamInfo<CaptureCase>& param) {
                             return std::string("Holder") + param.param.holder + "Removed" +
                                    param.param.removed;
                         });

TEST_F(WidgetTreeTest, CaptureHeldOutsideTheTreeIsReleasedByAnyRemoval) {
    buildSmallTree();
    WidgetAdd(w(q), w(d)); // Q is not under the root
    g_pPointerWidget = w(d);
    // A is unrelated to D, yet its removal ends D's capture: what counts is whether the holder is
    // under the root, not whether it sat in the removed subtree.
    WidgetRemove(w(a));
    EXPECT_EQ(g_pPointerWidget, nullptr);
}

struct OrderCase {
    char start; // '\0' for the root
    Names preOrder;
    Names postOrder;
};

class WalkOrderTest : public WidgetTreeTest, public ::testing::WithParamInterface<OrderCase> {};

// Links a three-branch tree and runs both walks from the same start, clearing the log in between.
// Both return 0, as no probe handles the message.
TEST_P(WalkOrderTest, VisitsEveryWidgetOfTheSubtreeOnce) {
    // root: A(D, E), B(C), P(Q)
    g_sRoot.msgProc = probeProc;
    WidgetAdd(&g_sRoot, w(a));
    WidgetAdd(&g_sRoot, w(b));
    WidgetAdd(&g_sRoot, w(p));
    WidgetAdd(w(a), w(d));
    WidgetAdd(w(a), w(e));
    WidgetAdd(w(b), w(c));
    WidgetAdd(w(p), w(q));
    Widget* start = GetParam().start == '\0' ? &g_sRoot : w(byName(GetParam().start));

    EXPECT_EQ(WidgetMessageSendPreOrder(start, MSG_PAINT, 0, 0, 0), 0);
    EXPECT_EQ(visited(), GetParam().preOrder);
    deliveries.clear();
    EXPECT_EQ(WidgetMessageSendPostOrder(start, MSG_PAINT, 0, 0, 0), 0);
    EXPECT_EQ(visited(), GetParam().postOrder);
}

// Post-order goes down to the first leaf before visiting anything: from the root that is D, then
// its sibling E, then their parent A, then C below B. From A, the walk must notice that it is back
// at its start, or A's next link would lead on to B.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalkOrderTest,
    ::testing::Values(OrderCase{'\0',
                                {"root", "A", "D", "E", "B", "C", "P", "Q"},
                                {"D", "E", "A", "C", "B", "Q", "P", "root"}},
                      // Inner widgets with later siblings: both walks stay inside the subtree.
                      OrderCase{'A', {"A", "D", "E"}, {"D", "E", "A"}},
                      OrderCase{'B', {"B", "C"}, {"C", "B"}},
                      // A childless start with a later sibling: the walks end at it (a choice;
                      // see the pre-order walk).
                      OrderCase{'D', {"D"}, {"D"}}, OrderCase{'P', {"P", "Q"}, {"Q", "P"}}),
    [](const ::testing::TestParamInfo<OrderCase>& param) {
        return param.param.start == '\0' ? std::string("FromTheRoot")
                                         : std::string("From") + param.param.start;
    });

TEST_F(WidgetTreeTest, SmallTreeOrders) {
    buildSmallTree();
    WidgetMessageSendPreOrder(&g_sRoot, MSG_PAINT, 0, 0, 0);
    EXPECT_EQ(visited(), (Names{"root", "A", "B", "C"}));
    deliveries.clear();
    WidgetMessageSendPostOrder(&g_sRoot, MSG_PAINT, 0, 0, 0);
    EXPECT_EQ(visited(), (Names{"A", "C", "B", "root"}));
}

struct StopCase {
    const char* name; // the case's name in the test list
    bool postOrder;
    uint32_t stop;
    // Widgets left out return 0, which counts as not handled.
    std::map<char, int32_t> results;
    int32_t rootResult;
    int32_t expected;
    Names visits;
};

class StopOnHandledTest : public WidgetTreeTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopOnHandledTest, FirstHandlerEndsTheWalkOnlyWhenAsked) {
    buildSmallTree();
    for (auto [name, result] : GetParam().results) {
        byName(name).result = result;
    }
    // The root is a bare Widget with no Probe around it, so its answer comes from the fixture.
    rootResult = GetParam().rootResult;
    const auto send = GetParam().postOrder ? WidgetMessageSendPostOrder : WidgetMessageSendPreOrder;
    EXPECT_EQ(send(&g_sRoot, MSG_PAINT, 0, 0, GetParam().stop), GetParam().expected);
    EXPECT_EQ(visited(), GetParam().visits);
}

// Any non-zero result counts as handled, also the root's -2. In PostOrderStopsAtTheFirstHandler A
// returns 0 and C returns 3, so the walk ends with 3 and B's 4 is not asked for. Without stop,
// results are ignored and the walk returns 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopOnHandledTest,
    ::testing::Values(
        StopCase{
            "PreOrderStopsAtTheFirstHandler", false, 1, {{'A', 7}, {'C', 9}}, 0, 7, {"root", "A"}},
        StopCase{"PreOrderStopsAtAHandlingRoot", false, 1, {}, 5, 5, {"root"}},
        StopCase{"PreOrderWithoutStopVisitsAll",
                 false,
                 0,
                 {{'A', 7}, {'B', 8}, {'C', 9}},
                 5,
                 0,
                 {"root", "A", "B", "C"}},
        StopCase{"PreOrderUnhandledVisitsAll", false, 1, {}, 0, 0, {"root", "A", "B", "C"}},
        StopCase{
            "PostOrderStopsAtTheFirstHandler", true, 1, {{'C', 3}, {'B', 4}}, 0, 3, {"A", "C"}},
        StopCase{"PostOrderNegativeRootResult", true, 1, {}, -2, -2, {"A", "C", "B", "root"}},
        StopCase{"PostOrderWithoutStopVisitsAll",
                 true,
                 0,
                 {{'A', 1}, {'C', 1}},
                 1,
                 0,
                 {"A", "C", "B", "root"}}),
    caseName<StopCase>);

struct TrackingCase {
    const char* name; // the case's name in the test list
    uint32_t message;
    char holder; // '\0': no capture
    bool postOrder;
    int32_t holderResult;
    Names visits;
    int32_t expected;
    bool captureKept;
};

class PointerTrackingTest : public WidgetTreeTest,
                            public ::testing::WithParamInterface<TrackingCase> {};

// A post-order move or up skips the walk and goes straight to the capture holder; with no holder
// nobody is called and the result is 0. An up ends the capture whatever the holder answers, while
// a move keeps it.
TEST_P(PointerTrackingTest, MovesAndReleasesGoToTheHolderOnly) {
    buildSmallTree();
    const auto& tc = GetParam();
    Widget* holder = tc.holder == '\0' ? nullptr : w(byName(tc.holder));
    if (holder != nullptr) {
        reinterpret_cast<Probe*>(holder)->result = tc.holderResult;
    }
    g_pPointerWidget = holder;
    const auto send = tc.postOrder ? WidgetMessageSendPostOrder : WidgetMessageSendPreOrder;
    // The named widget plays no part: A is not the holder.
    EXPECT_EQ(send(w(a), tc.message, 11, 22, 1), tc.expected);
    EXPECT_EQ(visited(), tc.visits);
    // Without a holder there is no delivery, and front() on an empty vector is undefined.
    if (!deliveries.empty()) {
        EXPECT_EQ(deliveries.front().param1, 11u);
        EXPECT_EQ(deliveries.front().param2, 22u);
    }
    EXPECT_EQ(g_pPointerWidget, tc.captureKept ? holder : nullptr);
}

// In the pre-order cases the message goes to A, the start widget, and C's capture survives even an
// up.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointerTrackingTest,
    ::testing::Values(
        TrackingCase{"MoveWithoutCapture", MSG_PTR_MOVE, '\0', true, 0, {}, 0, false},
        TrackingCase{"UpWithoutCapture", MSG_PTR_UP, '\0', true, 0, {}, 0, false},
        TrackingCase{"MoveHandledByTheHolder", MSG_PTR_MOVE, 'C', true, 6, {"C"}, 6, true},
        TrackingCase{"MoveUnhandledByTheHolder", MSG_PTR_MOVE, 'C', true, 0, {"C"}, 0, true},
        TrackingCase{"UpHandledReleases", MSG_PTR_UP, 'C', true, 6, {"C"}, 6, false},
        TrackingCase{"UpUnhandledReleases", MSG_PTR_UP, 'C', true, 0, {"C"}, 0, false},
        // Pre-order gives pointer messages no special treatment.
        TrackingCase{"PreOrderUpIsPlain", MSG_PTR_UP, 'C', false, 0, {"A"}, 0, true},
        TrackingCase{"PreOrderMoveIsPlain", MSG_PTR_MOVE, '\0', false, 0, {"A"}, 0, false}),
    caseName<TrackingCase>);

struct DownCase {
    const char* name; // the case's name in the test list
    bool postOrder;
    uint32_t stop;
    std::string handlers;
    bool beepOn;
    bool detached; // deliver to Q(D, E), a subtree outside the root
    char before;   // capture before ('\0': none)
    char after;    // capture after
    int beeps;
};

class PointerDownTest : public WidgetTreeTest, public ::testing::WithParamInterface<DownCase> {};

// Delivers one pointer-down and checks who holds the pointer afterwards. In post-order, each
// handler takes the capture and beeps if the touch beep is on; a handler that cannot be reached
// from the root clears the capture instead, but still beeps.
TEST_P(PointerDownTest, HandlerTakesTheCaptureAndBeeps) {
    buildSmallTree();
    WidgetAdd(w(q), w(d));
    WidgetAdd(w(q), w(e));
    const auto& tc = GetParam();
    for (char name : tc.handlers) {
        byName(name).result = 1;
    }
    hmi_TurnTouchBeep(tc.beepOn ? 1 : 0);
    g_pPointerWidget = tc.before == '\0' ? nullptr : w(byName(tc.before));
    const auto send = tc.postOrder ? WidgetMessageSendPostOrder : WidgetMessageSendPreOrder;
    send(tc.detached ? w(q) : &g_sRoot, MSG_PTR_DOWN, 5, 6, tc.stop);
    EXPECT_EQ(nameOf(g_pPointerWidget), tc.after == '\0' ? "none" : std::string(1, tc.after));
    EXPECT_EQ(beeps(), tc.beeps);
}

// The root's tree is walked A, C, B, root. With "CB" and stop, C answers first and B is not asked.
// With "AB" and no stop, A takes the capture and then B takes it over, with two beeps. Under Q the
// order is D, E, Q: with "DQ" two widgets handle the message and beep, and A's earlier capture is
// gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointerDownTest,
    ::testing::Values(
        DownCase{"HandlerTakesTheCapture", true, 1, "C", true, false, '\0', 'C', 1},
        DownCase{"FirstHandlerTakesItFromAnother", true, 1, "CB", true, false, 'A', 'C', 1},
        DownCase{"WithoutStopTheLastHandlerHolds", true, 0, "AB", true, false, '\0', 'B',
                 2}, // last handler holds
        DownCase{"NoBeepWhenTouchBeepIsOff", true, 0, "AB", false, false, '\0', 'B', 0},
        DownCase{"UnhandledLeavesTheCapture", true, 1, "", true, false, 'A', 'A',
                 0}, // unhandled: unchanged
        DownCase{"HandledOutsideTheRootReleases", true, 1, "E", true, true, 'A', '\0',
                 1}, // outside: released
        DownCase{"OutsideTheRootWithoutStop", true, 0, "DQ", true, true, 'A', '\0', 2},
        DownCase{"PreOrderIsInert", false, 1, "C", true, false, 'A', 'A', 0}), // pre-order: inert
    caseName<DownCase>);

TEST_F(WidgetTreeTest, NullWidgetGoesToTheNullProcedureOnly) {
    buildSmallTree();
    // A capture is set to show that a pointer message for the null widget neither goes to the
    // holder nor changes the capture.
    g_pPointerWidget = w(c);
    for (auto send : {WidgetMessageSendPreOrder, WidgetMessageSendPostOrder}) {
        for (uint32_t message : {MSG_CHECK_IO, MSG_PAINT, MSG_PTR_DOWN, MSG_PTR_MOVE}) {
            deliveries.clear();
            RegisterNullWidgetMsgProc(nullptr);
            EXPECT_EQ(send(nullptr, message, 1, 2, 1), 0);
            EXPECT_TRUE(deliveries.empty());

            RegisterNullWidgetMsgProc(nullProc);
            nullResult = 42;
            // Stop is 0 here, yet the 42 comes back: unlike in a tree walk, the null procedure's
            // result is returned without regard to stop.
            EXPECT_EQ(send(nullptr, message, 1, 2, 0), 42);
            EXPECT_EQ(deliveries, (std::vector<Delivery>{{"null", message, 1, 2}}));
        }
    }
    EXPECT_EQ(g_pPointerWidget, w(c));
}

TEST_F(WidgetTreeTest, ProcedureThatUnlinksItsWidgetEndsThatBranch) {
    // root: A, B(C); A removes itself when painted, so B is no longer reached through A's link.
    buildSmallTree();
    // Removal clears A's next link but keeps its parent, so the walk finds no sibling, climbs to
    // the root and ends. B stays in the list and is just missed by this walk.
    onDelivery = [this](Widget* widget, uint32_t) {
        if (widget == w(a)) {
            WidgetRemove(w(a));
        }
    };
    WidgetMessageSendPreOrder(&g_sRoot, MSG_PAINT, 0, 0, 0);
    EXPECT_EQ(visited(), (Names{"root", "A"}));
    EXPECT_EQ(childNames(&g_sRoot), (Names{"B"}));

    deliveries.clear();
    // The tree is now root: B(C). C's call unlinks B with C still below it. The parent links of
    // both remain, so the walk still climbs to B and then to the root before it ends.
    onDelivery = [this](Widget* widget, uint32_t) {
        if (widget == w(c)) {
            WidgetRemove(w(b));
        }
    };
    WidgetMessageSendPostOrder(&g_sRoot, MSG_PAINT, 0, 0, 0);
    EXPECT_EQ(visited(), (Names{"C", "B", "root"}));
    EXPECT_EQ(g_sRoot.child, nullptr);
}

TEST_F(WidgetTreeTest, RootStartsWithTheDefaultProcedureAndIgnoresEverything) {
    // The fixture's reset does not write size, so this checks the value the root is defined with.
    EXPECT_EQ(g_sRoot.size, static_cast<int32_t>(sizeof(Widget)));
    for (uint32_t message : {MSG_PAINT, MSG_PTR_DOWN}) {
        // The root returns 0 for both messages, so the pointer-down finds no handler and no
        // capture begins.
        EXPECT_EQ(WidgetMessageSendPostOrder(&g_sRoot, message, 0, 0, 1), 0);
    }
    EXPECT_EQ(g_pPointerWidget, nullptr);
}

} // namespace
} // namespace widgets_test
