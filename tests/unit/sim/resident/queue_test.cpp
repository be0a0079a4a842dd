// The platform's message queue: the ring of 16 with one entry free, move merging, the counted
// I/O check, processing orders and the producer lock.
#include "resident_fixture.h"
#include "sim/resident/guest_records.h"
#include "sim/resident/message_queue.h"
#include "widget_tree.h"

namespace fake {
namespace {

using namespace panelsim::widget_message;

using Names = std::vector<std::string>;

// Works on the chain root, A, B, where each widget has at most one child, so a delivery order
// reads directly as a list of names. The null procedure only records its arguments; a test that
// wants it called must register it first.
class QueueTest : public ResidentTest {
  protected:
    QueueTest() {
        for (const char* n : {"root", "A", "B"}) {
            tree.make(n);
        }
        guest.callServed("widgetInit", {tree["root"]});
        guest.callServed("WidgetAdd", {tree["root"], tree["A"]});
        guest.callServed("WidgetAdd", {tree["A"], tree["B"]});
        nullProc = guest.code([this](const std::vector<std::uint32_t>& a) {
            nullCalls.push_back(a);
            return 1u;
        });
    }
    // Returns 1 when the message is taken and 0 when it is lost. Of the six arguments, post and
    // stop travel on the guest's stack. With both left at zero a message goes pre-order through
    // the whole subtree of w.
    std::uint32_t add(GuestAddress w, std::uint32_t msg, std::uint32_t p1 = 0, std::uint32_t p2 = 0,
                      std::uint32_t post = 0, std::uint32_t stop = 0) {
        return guest.callServed("WidgetMessageQueueAdd", {w, msg, p1, p2, post, stop});
    }
    void process() { guest.callServed("WidgetMessageQueueProcess", {}); }

    WidgetTree tree{guest};
    GuestAddress nullProc = 0;
    std::vector<std::vector<std::uint32_t>> nullCalls;
};

TEST_F(QueueTest, HoldsFifteenMessagesAndLosesTheSixteenth) {
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(add(tree["B"], kPaint, static_cast<std::uint32_t>(i)), 1u) << i;
    }
    // The value 99 marks the refused message, so it would show up among the visits if it had been
    // stored after all.
    EXPECT_EQ(add(tree["B"], kPaint, 99), 0u);
    EXPECT_EQ(firmware.queueLength(), 15u);
    process();
    ASSERT_EQ(tree.visits.size(), 15u);
    for (std::uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(tree.visits[i].param1, i); // in order, the lost one nowhere
    }
    EXPECT_EQ(firmware.queueLength(), 0u);
}

TEST_F(QueueTest, CheckIoIsCountedEvenWhenFullOrLockedAndRunsTheNullProcedureOnce) {
    guest.callServed("RegisterNullWidgetMsgProc", {nullProc});
    for (int i = 0; i < 15; ++i) {
        add(tree["B"], kPaint);
    }
    // An I/O check takes no ring entry; it only raises a counter. That is why it succeeds here
    // with 15 messages waiting, and below with the lock byte taken.
    EXPECT_EQ(add(0, kCheckIo), 1u);
    guest.write8(firmware.queueLockAddress(), 1);
    EXPECT_EQ(add(0, kCheckIo), 1u);
    // These parameters and flags are not kept: the single run below still receives zeros.
    EXPECT_EQ(add(0, kCheckIo, 5, 6, 1, 1), 1u);
    guest.write8(firmware.queueLockAddress(), 0);
    EXPECT_EQ(firmware.queueLength(), 15u);
    EXPECT_EQ(firmware.pendingCheckIo(), 3u);

    // Queued messages first, then one run with a null widget and zero arguments.
    tree.hooks["B"] = [&] { EXPECT_TRUE(nullCalls.empty()); };
    // The hook runs at each paint's delivery and finds no null call yet, which fixes the order.
    // Three requests then collapse into one run.
    process();
    EXPECT_EQ(nullCalls, (std::vector<std::vector<std::uint32_t>>{{0, kCheckIo, 0, 0}}));
    EXPECT_EQ(firmware.pendingCheckIo(), 0u);
    EXPECT_EQ(firmware.checkIoRuns(), 1u);
    // The count was cleared, so a second pass over an empty queue must not run the procedure
    // again.
    process();
    EXPECT_EQ(nullCalls.size(), 1u);
}

TEST_F(QueueTest, RequestsMadeDuringTheScanAreAbsorbed) {
    guest.callServed("RegisterNullWidgetMsgProc", {nullProc});
    const GuestAddress scan = guest.code([&](const std::vector<std::uint32_t>&) {
        add(0, kCheckIo); // a tick that lands while the scan runs
        return 1u;
    });
    // Replaces the procedure registered above. This one requests another check from inside its own
    // run; if that request survived, each scan could cause the next one, and the pending count
    // would not come back to zero.
    guest.callServed("RegisterNullWidgetMsgProc", {scan});
    add(0, kCheckIo);
    process();
    EXPECT_EQ(firmware.pendingCheckIo(), 0u);
    EXPECT_EQ(firmware.checkIoRuns(), 1u);
}

// Two requests without a registered procedure must not pile up until one is registered. The run
// counter stays at 0 because nothing was called.
TEST_F(QueueTest, WithNoNullProcedureTheCountIsClearedAllTheSame) {
    add(0, kCheckIo);
    add(0, kCheckIo);
    process();
    EXPECT_EQ(firmware.pendingCheckIo(), 0u);
    EXPECT_EQ(firmware.checkIoRuns(), 0u);
}

TEST_F(QueueTest, MovesMergeIntoAWaitingMoveOnly) {
    add(tree["A"], kPtrMove, 1, 1, 1, 1);
    // Merging looks at the newest entry only and replaces just its two parameters. The later
    // widget B and its zero flags are discarded, so the entry is still A's, post-order and
    // stopping.
    add(tree["B"], kPtrMove, 2, 3, 0, 0); // merges: A's widget and flags, the new position
    EXPECT_EQ(firmware.queueLength(), 1u);
    add(tree["B"], kPtrDown, 4, 4);
    add(tree["B"], kPtrMove, 5, 5); // after a down: an entry of its own
    EXPECT_EQ(firmware.queueLength(), 3u);
    // Capture A so that the post-order move can be seen reaching it.
    tree.results = {{"A", 1}};
    // The walk goes B, then A. B returns 0 and A returns 1, so A takes the pointer. Without a
    // holder, the merged move would visit B before A; reaching A alone shows that it went by
    // capture.
    guest.callServed("WidgetMessageSendPostOrder", {tree["root"], kPtrDown, 0, 0, 1});
    tree.visits.clear();
    process();
    // The merged move goes post-order, to the holder; the others pre-order from B.
    EXPECT_EQ(
        tree.visits,
        (std::vector<Visit>{{"A", kPtrMove, 2, 3}, {"B", kPtrDown, 4, 4}, {"B", kPtrMove, 5, 5}}));
}

// A merge rewrites an entry that already exists, so it needs no free slot. Fourteen paints and one
// move fill the ring to 15; the second move still returns 1, while another paint returns 0.
TEST_F(QueueTest, AMoveMergesEvenIntoAFullQueue) {
    for (int i = 0; i < 14; ++i) {
        add(tree["B"], kPaint);
    }
    EXPECT_EQ(add(tree["B"], kPtrMove, 1, 1), 1u);
    EXPECT_EQ(add(tree["B"], kPtrMove, 2, 2), 1u);
    EXPECT_EQ(add(tree["B"], kPaint), 0u);
    EXPECT_EQ(firmware.queueLength(), 15u);
}

// Fifteen paints are queued and delivered first to bring both indices to the last slot. The newest
// entry sits one before the write index, modulo 16: with a write index of 0 that is entry 15.
// Missing this wrap, the second move would not find the first.
TEST_F(QueueTest, IndicesWrapAndTheNewestEntryIsFifteenWhenTheWriteIndexIsZero) {
    for (int i = 0; i < 15; ++i) {
        add(tree["B"], kPaint);
    }
    process(); // read = write = 15
    tree.visits.clear();
    add(tree["B"], kPtrMove, 1, 1); // entry 15; the write index wraps to 0
    add(tree["B"], kPtrMove, 8, 9); // merges into entry 15
    EXPECT_EQ(firmware.queueLength(), 1u);
    add(tree["B"], kPaint, 3, 3); // entry 0
    // The write index is now 1 and the read index 15, so the length has to be taken modulo 16: (1
    // - 15 + 16) % 16 = 2.
    EXPECT_EQ(firmware.queueLength(), 2u);
    process();
    ASSERT_EQ(tree.visits.size(), 2u);
    EXPECT_EQ(tree.visits[0], (Visit{"B", kPtrMove, 8, 9}));
    EXPECT_EQ(tree.visits[1], (Visit{"B", kPaint, 3, 3}));
}

TEST_F(QueueTest, FlagsChooseTheDeliveryOrderAndStopping) {
    // Every widget reports the message as handled, so whether a walk ends early depends on the
    // stop flag alone. The four messages give 3 + 3 + 1 + 1 = 8 visits.
    tree.results = {{"B", 1}, {"A", 1}, {"root", 1}};
    add(tree["root"], kPaint, 0, 0, 0, 0); // pre-order, all three
    add(tree["root"], kPaint, 0, 0, 1, 0); // post-order, all three
    add(tree["root"], kPaint, 0, 0, 1, 1); // post-order, stops at B
    add(tree["root"], kPaint, 0, 0, 0, 1); // pre-order, stops at root
    process();
    EXPECT_EQ(tree.visitOrder(), (Names{"root", "A", "B", "B", "A", "root", "B", "root"}));
}

TEST_F(QueueTest, AnEntryIsFreedBeforeItIsDeliveredAndMessagesQueuedMeanwhileArriveToo) {
    for (int i = 0; i < 15; ++i) {
        add(tree["B"], kPaint, static_cast<std::uint32_t>(i));
    }
    // Starts at 2, which add() does not return here, so a hook that never ran would fail the check
    // below.
    std::uint32_t addedDuringDelivery = 2;
    tree.hooks["B"] = [&] {
        // A visit is recorded before its hook runs, so a size of 1 means the first delivery. Later
        // deliveries to B must not add more. The new message fits only because the entry being
        // delivered has already left the ring.
        if (tree.visits.size() == 1) {
            addedDuringDelivery = add(tree["A"], kPtrDown, 77); // the ring was full a moment ago
        }
    };
    process();
    EXPECT_EQ(addedDuringDelivery, 1u);
    ASSERT_EQ(tree.visits.size(), 15u + 2u); // pre-order from A: A, B
    EXPECT_EQ(tree.visits[15], (Visit{"A", kPtrDown, 77, 0}));
}

// Only messages with the requested code are delivered. The pointer message between the two paints
// is removed without being seen, and the I/O check neither runs nor loses its count.
TEST_F(QueueTest, ProcessExDeliversOneCodeDropsTheRestAndKeepsTheCheckIoCount) {
    add(0, kCheckIo);
    add(tree["B"], kPaint, 1);
    add(tree["B"], kPtrDown, 2);
    add(tree["B"], kPaint, 3);
    guest.callServed("WidgetMessageQueueProcessEx", {kPaint});
    EXPECT_EQ(tree.visits, (std::vector<Visit>{{"B", kPaint, 1, 0}, {"B", kPaint, 3, 0}}));
    EXPECT_EQ(firmware.queueLength(), 0u);
    EXPECT_EQ(firmware.pendingCheckIo(), 1u);
}

// The pass also covers what arrives while it runs: of the two messages added by the first paint,
// the paint is delivered and the pointer message dropped.
TEST_F(QueueTest, ProcessExDeliversPaintsQueuedDuringItsOwnDelivery) {
    tree.hooks["B"] = [&] {
        if (tree.visits.size() == 1) {
            add(tree["B"], kPtrDown, 8);
            add(tree["B"], kPaint, 9);
        }
    };
    add(tree["B"], kPaint, 1);
    guest.callServed("WidgetMessageQueueProcessEx", {kPaint});
    EXPECT_EQ(tree.visits, (std::vector<Visit>{{"B", kPaint, 1, 0}, {"B", kPaint, 9, 0}}));
    EXPECT_EQ(firmware.queueLength(), 0u);
}

// B answers every paint by queueing another: the queue never empties on its own.
TEST_F(QueueTest, APaintThatQueuesItselfSpendsOnePassBudgetAndTheRestWaits) {
    constexpr unsigned kBudget = panelsim::MessageQueue::kPassBudget;
    guest.callServed("RegisterNullWidgetMsgProc", {nullProc});
    tree.hooks["B"] = [&] { add(tree["B"], kPaint); };
    add(0, kCheckIo);
    add(tree["B"], kPaint);
    // Each delivery frees one entry and queues one, so without a limit the pass would not end. It
    // returns false after kBudget deliveries, with exactly one paint left over.
    EXPECT_FALSE(firmware.processQueue());
    EXPECT_EQ(tree.visits.size(), kBudget);
    EXPECT_EQ(firmware.queueLength(), 1u);
    EXPECT_TRUE(nullCalls.empty()); // the I/O check waits for an empty queue
    EXPECT_EQ(firmware.pendingCheckIo(), 1u);

    // Without the hook the leftover paint drains the queue. The pass then returns true and the
    // waiting I/O check gets its run.
    tree.hooks.clear();
    EXPECT_TRUE(firmware.processQueue());
    EXPECT_EQ(tree.visits.size(), kBudget + 1);
    EXPECT_EQ(nullCalls.size(), 1u);
}

// An ordinary pass keeps what its budget leaves over; this one has to end with an empty queue, so
// the paint still waiting is discarded.
TEST_F(QueueTest, ProcessExOnAPaintThatQueuesItselfDropsWhatIsLeftAfterItsBudget) {
    tree.hooks["B"] = [&] { add(tree["B"], kPaint); };
    add(tree["B"], kPaint);
    guest.callServed("WidgetMessageQueueProcessEx", {kPaint});
    EXPECT_EQ(tree.visits.size(), panelsim::MessageQueue::kPassBudget);
    EXPECT_EQ(firmware.queueLength(), 0u);
}

TEST_F(QueueTest, ClearDropsEverythingButTheCheckIoCount) {
    add(0, kCheckIo);
    add(tree["B"], kPaint);
    add(tree["B"], kPaint);
    guest.callServed("WidgetMessageQueueClear", {});
    EXPECT_EQ(firmware.queueLength(), 0u);
    EXPECT_EQ(firmware.pendingCheckIo(), 1u);
    // Processing afterwards shows that the paints are really gone and not just left out of the
    // length.
    process();
    EXPECT_TRUE(tree.visits.empty());
}

// Get returns 0 when it takes the lock and nonzero when the byte is already set, leaving it set.
// Put and Init both write 0, Init even over a lock that is held.
TEST_F(QueueTest, TheLockIsTriedOnceAndATakenLockLosesTheMessage) {
    const GuestAddress byte = guest.ram(4);
    guest.write8(byte, 0);
    EXPECT_EQ(guest.callServed("WidgetMutexGet", {byte}), 0u);
    EXPECT_EQ(guest.read8(byte), 1u);
    EXPECT_NE(guest.callServed("WidgetMutexGet", {byte}), 0u);
    EXPECT_EQ(guest.read8(byte), 1u);
    guest.callServed("WidgetMutexPut", {byte});
    EXPECT_EQ(guest.read8(byte), 0u);
    guest.write8(byte, 1);
    guest.callServed("WidgetMutexInit", {byte});
    EXPECT_EQ(guest.read8(byte), 0u);

    // Setting the byte by hand plays another holder. The refused add must leave it at 1, while a
    // successful add takes the lock and gives it back.
    guest.write8(firmware.queueLockAddress(), 1);
    EXPECT_EQ(add(tree["B"], kPaint), 0u);
    EXPECT_EQ(guest.read8(firmware.queueLockAddress()), 1u); // not the loser's to release
    EXPECT_EQ(firmware.queueLength(), 0u);
    guest.write8(firmware.queueLockAddress(), 0);
    EXPECT_EQ(add(tree["B"], kPaint), 1u);
    EXPECT_EQ(guest.read8(firmware.queueLockAddress()), 0u);
}

// Uses the plain fixture, where widgetInit has not been called. The null procedure is registered
// because a pointer message queued with a null widget could otherwise end up there unnoticed.
TEST_F(ResidentTest, PointerInputBeforeTheRootIsKnownIsDropped) {
    std::vector<std::uint32_t> nullCalls;
    guest.callServed("RegisterNullWidgetMsgProc",
                     {guest.code([&](const std::vector<std::uint32_t>& a) {
                         nullCalls.push_back(a[1]);
                         return 1u;
                     })});
    EXPECT_EQ(firmware.pointer(kPtrDown, 1, 2), 0);
    firmware.processQueue();
    EXPECT_EQ(firmware.queueLength(), 0u);
    EXPECT_TRUE(nullCalls.empty()); // a touch must never run the I/O scan
}

// The host's pointer() and the guest's WidgetPointerMessage are both used, and each puts x in the
// first parameter and y in the second. The move does not merge, as the newest entry is a down. A
// would handle the down as well, so its absence from the visits shows the stop. One down and one
// move give a single beep.
TEST_F(QueueTest, PointerInputQueuesPostOrderFromTheRootWithXThenY) {
    guest.callServed("hmi_TurnTouchBeep", {1});
    tree.results = {{"B", 1}, {"A", 1}};
    EXPECT_EQ(firmware.pointer(kPtrDown, 120, 45), 1);
    EXPECT_EQ(guest.callServed("WidgetPointerMessage", {kPtrMove, 121, 46}), 1u);
    firmware.processQueue();
    // Down: B handles first and stops the walk; the move goes to B, the holder.
    EXPECT_EQ(tree.visits,
              (std::vector<Visit>{{"B", kPtrDown, 120, 45}, {"B", kPtrMove, 121, 46}}));
    EXPECT_EQ(tree.nameOf(firmware.captureHolder()), "B");
    EXPECT_EQ(firmware.touchBeepCount(), 1u);
}

} // namespace
} // namespace fake
