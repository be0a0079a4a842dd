// The platform's widget calls on records in guest memory: linking, both delivery orders,
// pointer capture with the touch beep, and the null-widget procedure.
#include "resident_fixture.h"
#include "sim/resident/guest_records.h"
#include "widget_tree.h"

namespace fake {
namespace {

using namespace panelsim::widget_message;

using Names = std::vector<std::string>;

class WidgetsTest : public ResidentTest {
  protected:
    WidgetsTest() {
        for (const char* n : {"root", "A", "B", "C", "D", "X", "Y"}) {
            tree.make(n);
        }
        guest.callServed("widgetInit", {tree["root"]});
    }
    void add(const std::string& parent, const std::string& child) {
        guest.callServed("WidgetAdd", {tree[parent], tree[child]});
    }
    void remove(const std::string& w) { guest.callServed("WidgetRemove", {tree[w]}); }
    // root: A, B; B: C.
    void buildAbc() {
        add("root", "A");
        add("root", "B");
        add("B", "C");
    }
    std::int32_t pre(const std::string& w, std::uint32_t msg, std::uint32_t stop) {
        return static_cast<std::int32_t>(guest.callServed(
            "WidgetMessageSendPreOrder", {w.empty() ? 0 : tree[w], msg, 5, 6, stop}));
    }
    std::int32_t post(const std::string& w, std::uint32_t msg, std::uint32_t stop) {
        return static_cast<std::int32_t>(guest.callServed(
            "WidgetMessageSendPostOrder", {w.empty() ? 0 : tree[w], msg, 7, 8, stop}));
    }
    std::string holder() const { return tree.nameOf(firmware.captureHolder()); }

    WidgetTree tree{guest};
};

TEST_F(WidgetsTest, AddAppendsOnceAndSetsTheParent) {
    add("root", "A");
    EXPECT_EQ(tree.children("root"), "A");
    EXPECT_EQ(tree.parent("A"), "root");
    add("root", "B");
    add("root", "A"); // already there
    add("root", "B");
    EXPECT_EQ(tree.children("root"), "A B");
    EXPECT_EQ(firmware.rootAddress(), tree["root"]);
}

TEST_F(WidgetsTest, RemoveUnlinksFirstMiddleAndOnlyChildren) {
    for (const char* n : {"A", "B", "C"}) {
        add("root", n);
    }
    remove("B");
    EXPECT_EQ(tree.children("root"), "A C");
    EXPECT_EQ(tree.next("B"), "-");
    EXPECT_EQ(tree.parent("B"), "root"); // kept, as the record says where it was
    remove("A");
    EXPECT_EQ(tree.children("root"), "C");
    remove("C");
    EXPECT_EQ(tree.children("root"), "");
    remove("C"); // twice
    remove("X"); // never added
    guest.callServed("WidgetRemove", {0});
    guest.callServed("WidgetAdd", {0, tree["A"]});
    guest.callServed("WidgetAdd", {tree["root"], 0});
    EXPECT_EQ(tree.children("root"), "");
    EXPECT_EQ(tree.parent("A"), "root");
}

TEST_F(WidgetsTest, RemovingASubtreeAndAddingItAgainKeepsItsChildren) {
    buildAbc();
    add("B", "D");
    remove("B");
    EXPECT_EQ(tree.children("root"), "A");
    add("A", "B");
    EXPECT_EQ(tree.children("B"), "C D");
    pre("root", kPaint, 0);
    EXPECT_EQ(tree.visitOrder(), (Names{"root", "A", "B", "C", "D"}));
}

TEST_F(WidgetsTest, DeliveryOrders) {
    buildAbc();
    EXPECT_EQ(pre("root", kPaint, 0), 0);
    EXPECT_EQ(tree.visitOrder(), (Names{"root", "A", "B", "C"}));
    EXPECT_EQ(tree.visits[0], (Visit{"root", kPaint, 5, 6}));
    tree.visits.clear();
    EXPECT_EQ(post("root", kPaint, 0), 0);
    EXPECT_EQ(tree.visitOrder(), (Names{"A", "C", "B", "root"}));
    EXPECT_EQ(tree.visits[0], (Visit{"A", kPaint, 7, 8}));
    // From an inner widget both walks cover its subtree only.
    tree.visits.clear();
    pre("A", kPaint, 0);
    post("A", kPaint, 0);
    EXPECT_EQ(tree.visitOrder(), (Names{"A", "A"}));
}

TEST_F(WidgetsTest, StopOnHandledReturnsTheFirstResultOnly) {
    buildAbc();
    tree.results = {{"A", 0}, {"B", 7}, {"C", 9}};
    EXPECT_EQ(pre("root", kPaint, 1), 7);
    EXPECT_EQ(tree.visitOrder(), (Names{"root", "A", "B"}));
    tree.visits.clear();
    tree.results = {{"root", 1}, {"A", 1}, {"B", 1}, {"C", 1}};
    EXPECT_EQ(pre("root", kPaint, 0), 0);
    EXPECT_EQ(tree.visits.size(), 4u);
    tree.visits.clear();
    tree.results = {{"C", 4}};
    EXPECT_EQ(post("root", kPaint, 1), 4);
    EXPECT_EQ(tree.visitOrder(), (Names{"A", "C"}));
}

TEST_F(WidgetsTest, PointerDownTakesTheCaptureAndTrackingGoesToTheHolderOnly) {
    buildAbc();
    guest.callServed("hmi_TurnTouchBeep", {1});
    tree.results = {{"C", 1}};
    EXPECT_EQ(post("root", kPtrDown, 1), 1);
    EXPECT_EQ(holder(), "C");
    EXPECT_EQ(firmware.touchBeepCount(), 1u);

    tree.visits.clear();
    tree.results = {{"C", 5}};
    EXPECT_EQ(post("A", kPtrMove, 1), 5); // named A, reaches the holder
    EXPECT_EQ(tree.visits, (std::vector<Visit>{{"C", kPtrMove, 7, 8}}));
    tree.results.clear();
    EXPECT_EQ(post("root", kPtrUp, 1), 0); // ends the capture although C returns 0
    EXPECT_EQ(holder(), "-");

    tree.visits.clear();
    EXPECT_EQ(post("root", kPtrMove, 1), 0);
    EXPECT_EQ(post("root", kPtrUp, 1), 0);
    EXPECT_TRUE(tree.visits.empty());
    // Pre-order delivery of pointer messages gives them no special meaning.
    tree.results = {{"A", 1}};
    pre("root", kPtrDown, 1);
    EXPECT_EQ(holder(), "-");
    EXPECT_EQ(firmware.touchBeepCount(), 1u);
}

TEST_F(WidgetsTest, WithoutStopEveryHandlerBeepsAndTheLastHolds) {
    buildAbc();
    tree.results = {{"A", 1}, {"B", 1}};
    guest.callServed("hmi_TurnTouchBeep", {1});
    post("root", kPtrDown, 0);
    EXPECT_EQ(firmware.touchBeepCount(), 2u);
    EXPECT_EQ(holder(), "B");
    guest.callServed("hmi_TurnTouchBeep", {0});
    post("root", kPtrDown, 0);
    EXPECT_EQ(firmware.touchBeepCount(), 2u);
    // A pointer-down nobody handles leaves the capture alone.
    tree.results.clear();
    post("root", kPtrDown, 1);
    EXPECT_EQ(holder(), "B");
}

TEST_F(WidgetsTest, CaptureEndsWhenTheHolderLeavesTheTree) {
    buildAbc();
    add("root", "D");
    tree.results = {{"C", 1}};
    post("root", kPtrDown, 1);
    ASSERT_EQ(holder(), "C");
    remove("D"); // unrelated
    EXPECT_EQ(holder(), "C");
    remove("B"); // the holder's parent
    EXPECT_EQ(holder(), "-");

    add("root", "B");
    post("root", kPtrDown, 1);
    ASSERT_EQ(holder(), "C");
    remove("C");
    EXPECT_EQ(holder(), "-");

    // A handler in a subtree that is not under the root releases the capture.
    add("root", "C");
    post("root", kPtrDown, 1);
    ASSERT_EQ(holder(), "C");
    add("X", "Y");
    tree.results = {{"Y", 1}};
    post("X", kPtrDown, 1);
    EXPECT_EQ(holder(), "-");
}

TEST_F(WidgetsTest, NullWidgetGoesToTheNullProcedureOnly) {
    buildAbc();
    EXPECT_EQ(pre("", kPaint, 0), 0); // none registered: nothing to call
    EXPECT_TRUE(tree.visits.empty());
    std::vector<std::vector<std::uint32_t>> calls;
    const GuestAddress proc = guest.code([&](const std::vector<std::uint32_t>& a) {
        calls.push_back(a);
        return 42u;
    });
    guest.callServed("RegisterNullWidgetMsgProc", {proc});
    EXPECT_EQ(firmware.nullWidgetProcedure(), proc);
    EXPECT_EQ(pre("", kPaint, 1), 42);
    EXPECT_EQ(post("", kPtrDown, 1), 42);
    EXPECT_TRUE(tree.visits.empty());
    EXPECT_EQ(calls,
              (std::vector<std::vector<std::uint32_t>>{{0, kPaint, 5, 6}, {0, kPtrDown, 7, 8}}));
}

TEST_F(WidgetsTest, AProcedureThatChangesTheTreeAffectsTheRestOfTheWalk) {
    buildAbc();
    tree.hooks["A"] = [&] { remove("B"); };
    pre("root", kPaint, 0);
    EXPECT_EQ(tree.visitOrder(), (Names{"root", "A"}));
}

TEST_F(WidgetsTest, ALoopInTheLinksEndsTheWalkInsteadOfHanging) {
    add("root", "A");
    add("root", "B");
    guest.write32(tree["B"] + 8, tree["A"]); // B.next = A: the sibling list is a ring
    EXPECT_THROW(pre("root", kPaint, 0), panelsim::GuestFault);
    EXPECT_GT(tree.visits.size(), 2u);
    EXPECT_LE(tree.visits.size(), panelsim::GuestWidgets::kMaxWalkSteps + 1);
}

// A loop costs a few laps of guest reads, not the step budget, and never a budget per leaf.
TEST_F(WidgetsTest, EveryLoopInTheLinksIsAGuestFaultFoundInAFewLaps) {
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::function<void()> send;
    };
    const std::vector<Case> cases = {
        {"sibling ring, pre-order", [&] { guest.write32(tree["B"] + 8, tree["A"]); },
         [&] { pre("root", kPaint, 0); }},
        {"sibling ring, post-order", [&] { guest.write32(tree["B"] + 8, tree["A"]); },
         [&] { post("root", kPaint, 0); }},
        {"child points up, post-order", [&] { guest.write32(tree["C"] + 12, tree["B"]); },
         [&] { post("root", kPaint, 0); }},
        {"child points up, pointer down", [&] { guest.write32(tree["C"] + 12, tree["root"]); },
         [&] { post("root", kPtrDown, 1); }},
        {"own parent, post-order", [&] { guest.write32(tree["C"] + 4, tree["C"]); },
         [&] { post("root", kPaint, 0); }},
        {"ring met by WidgetAdd", [&] { guest.write32(tree["B"] + 8, tree["A"]); },
         [&] { add("root", "X"); }},
        {"ring met by WidgetRemove",
         [&] {
             guest.write32(tree["B"] + 8, tree["A"]);
             guest.write32(tree["X"] + 4, tree["root"]); // claims a parent it is not under
         },
         [&] { remove("X"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        guest.write32(tree["root"] + 12, 0);
        for (const char* n : {"A", "B", "C"}) {
            guest.write(tree[n] + 4, std::vector<std::uint8_t>(12, 0));
        }
        buildAbc();
        c.plant();
        tree.visits.clear();
        guest.reads = 0;
        try {
            c.send();
            ADD_FAILURE() << "no fault";
        } catch (const panelsim::GuestFault& e) {
            EXPECT_NE(std::string(e.what()).find("widget links form a loop"), std::string::npos);
        }
        EXPECT_LE(tree.visits.size(), 12u);
        EXPECT_LT(guest.reads, 400u);
    }
}

} // namespace
} // namespace fake
