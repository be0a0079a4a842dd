// The message ring, move merging, the counted I/O-check request, processing and the lock.
#include "framework_fixture.h"

namespace widgets_test {
namespace {

// One of the 16 entries stays empty, because equal read and write indices mean an empty queue.
constexpr uint32_t kCapacity = kMessageQueueLength - 1;

// The probes start unlinked, so a walk started at one reaches that probe alone and one entry gives
// one logged delivery.
class MessageQueueTest : public FrameworkTest {
  protected:
    Probe a = makeProbe("A"), b = makeProbe("B"), c = makeProbe("C");

    static int32_t add(Widget* widget, uint32_t message, uint32_t param1 = 0, uint32_t param2 = 0,
                       uint32_t postOrder = 0, uint32_t stop = 0) {
        return WidgetMessageQueueAdd(widget, message, param1, param2, postOrder, stop);
    }
    // The unsigned difference may wrap; the mask brings it back, which needs a power-of-two
    // length. Read 13 and write 0 give 3.
    static uint32_t waiting() { return (g_ulMQWrite - g_ulMQRead) & (kMessageQueueLength - 1); }
    // Write names the next free entry, so write 0 gives entry 15. On an empty queue this is no
    // waiting message.
    static const WidgetMessage& newest() {
        return g_pMQ[(g_ulMQWrite - 1) & (kMessageQueueLength - 1)];
    }
};

TEST_F(MessageQueueTest, HoldsFifteenMessagesAndLosesTheSixteenth) {
    for (uint32_t i = 0; i < kCapacity; ++i) {
        EXPECT_EQ(add(w(a), MSG_PAINT, i), 1) << i;
    }
    EXPECT_EQ(add(w(a), MSG_PAINT, 99), 0);
    EXPECT_EQ(add(w(a), MSG_PTR_DOWN, 99), 0);
    EXPECT_EQ(g_ucMQMutex, 0) << "a full queue must still release the lock";
    EXPECT_EQ(waiting(), kCapacity);

    WidgetMessageQueueProcess();
    ASSERT_EQ(deliveries.size(), kCapacity);
    for (uint32_t i = 0; i < kCapacity; ++i) {
        EXPECT_EQ(deliveries[i], (Delivery{"A", MSG_PAINT, i, 0}));
    }
    EXPECT_EQ(g_ulMQRead, g_ulMQWrite);
}

TEST_F(MessageQueueTest, CheckIoIsCountedEvenWhenFullOrLocked) {
    for (uint32_t i = 0; i < kCapacity; ++i) {
        add(w(a), MSG_PAINT);
    }
    const uint32_t write = g_ulMQWrite;
    EXPECT_EQ(add(nullptr, MSG_CHECK_IO), 1);
    // Set by hand to play another holder. The request still returns 1 because it needs neither an
    // entry nor the lock.
    g_ucMQMutex = 1;
    EXPECT_EQ(add(w(a), MSG_CHECK_IO, 7, 8, 1, 1), 1);
    EXPECT_EQ(g_ulToCheckIO, 2u);
    EXPECT_EQ(g_ulMQWrite, write) << "the request must occupy no entry";
    EXPECT_EQ(g_ucMQMutex, 1) << "the request takes no lock";
}

TEST_F(MessageQueueTest, AddWithTheLockTakenLosesTheMessageAndLeavesTheLock) {
    g_ucMQMutex = 1;
    // The queue is empty here, so a result of 0 can come from the lock alone and not from a lack
    // of room.
    for (uint32_t message : {MSG_PAINT, MSG_PTR_DOWN, MSG_PTR_MOVE}) {
        EXPECT_EQ(add(w(a), message), 0);
    }
    EXPECT_EQ(g_ucMQMutex, 1) << "the holder's lock must not be released by a failed add";
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(MessageQueueTest, CheckIoRequestsRunTheNullProcedureOnceAfterTheQueue) {
    RegisterNullWidgetMsgProc(nullProc);
    add(nullptr, MSG_CHECK_IO);
    add(w(a), MSG_PAINT, 1);
    // Three requests, one of them ahead of the paint, end in a single run after it. The procedure
    // gets zeros, not the 5 and 6 passed here.
    add(nullptr, MSG_CHECK_IO, 5, 6, 1, 1);
    add(nullptr, MSG_CHECK_IO);
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{"A", MSG_PAINT, 1, 0}, {"null", 0, 0, 0}}));
    EXPECT_EQ(g_ulToCheckIO, 0u);

    deliveries.clear();
    WidgetMessageQueueProcess();
    EXPECT_TRUE(deliveries.empty()) << "no request, no run";
}

TEST_F(MessageQueueTest, RequestsDuringTheRunAreAbsorbedAndCounterClearedWithoutProcedure) {
    RegisterNullWidgetMsgProc(nullProc);
    // The counter ends at 0 after one call, so a request made by the procedure itself is dropped
    // with the one that caused the run and cannot start another.
    onDelivery = [](Widget*, uint32_t) { add(nullptr, MSG_CHECK_IO); };
    add(nullptr, MSG_CHECK_IO);
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(g_ulToCheckIO, 0u);

    RegisterNullWidgetMsgProc(nullptr);
    add(nullptr, MSG_CHECK_IO);
    add(nullptr, MSG_CHECK_IO);
    WidgetMessageQueueProcess();
    EXPECT_EQ(g_ulToCheckIO, 0u);
}

struct MergeCase {
    const char* name;
    std::vector<uint32_t> before; // messages already waiting
    int32_t result;
    uint32_t waitingAfter;
    bool merged;
};

class MoveMergeTest : public MessageQueueTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MoveMergeTest, MoveMergesOnlyIntoAWaitingMove) {
    // The entries differ from the later move in widget, parameters and flags, so each field
    // checked tells which add wrote it.
    for (uint32_t message : GetParam().before) {
        add(w(a), message, 1, 2, 0, 1); // pre-order, stop: flags 2
    }
    // A copy, since newest() refers into the ring and the next add may overwrite it.
    const WidgetMessage oldNewest = newest();
    EXPECT_EQ(add(w(b), MSG_PTR_MOVE, 30, 40, 1, 0), GetParam().result);
    EXPECT_EQ(waiting(), GetParam().waitingAfter);
    EXPECT_EQ(g_ucMQMutex, 0);
    const WidgetMessage& entry = newest();
    if (GetParam().merged) {
        // The later position, the earlier widget and flags.
        EXPECT_EQ(entry.widget, w(a));
        EXPECT_EQ(entry.flags, uint32_t{MQ_FLAG_STOP_ON_HANDLED});
        EXPECT_EQ(entry.param1, 30u);
        EXPECT_EQ(entry.param2, 40u);
    } else if (GetParam().result == 1) {
        EXPECT_EQ(entry.widget, w(b));
        EXPECT_EQ(entry.flags, uint32_t{MQ_FLAG_POST_ORDER});
        EXPECT_EQ(entry.message, uint32_t{MSG_PTR_MOVE});
    } else {
        EXPECT_EQ(entry.param1, oldNewest.param1);
    }
}

// paints(15, MSG_PTR_MOVE) is 14 paints and a move. The count must be at least 1, as count - 1 is
// unsigned and would wrap.
std::vector<uint32_t> paints(uint32_t count, uint32_t last) {
    std::vector<uint32_t> messages(count - 1, MSG_PAINT);
    messages.push_back(last);
    return messages;
}

// A move merges when the newest waiting message is a move; a paint behind it prevents that, so
// AfterMoveThenPaint uses a third entry. IntoFullQueue succeeds because a merge needs no new
// entry, while FullWithoutMove needs one and gets 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveMergeTest,
    ::testing::Values(
        MergeCase{"Empty", {}, 1, 1, false}, MergeCase{"AfterMove", {MSG_PTR_MOVE}, 1, 1, true},
        MergeCase{"AfterDown", {MSG_PTR_DOWN}, 1, 2, false},
        MergeCase{"AfterMoveThenPaint", {MSG_PTR_MOVE, MSG_PAINT}, 1, 3, false},
        MergeCase{"IntoFullQueue", paints(kCapacity, MSG_PTR_MOVE), 1, kCapacity, true},
        MergeCase{"FullWithoutMove", paints(kCapacity, MSG_PTR_DOWN), 0, kCapacity, false}),
    [](const ::testing::TestParamInfo<MergeCase>& param) { return std::string(param.param.name); });

TEST_F(MessageQueueTest, MoveNoLongerWaitingIsNotRewritten) {
    add(w(a), MSG_PTR_MOVE, 1, 1);
    WidgetMessageQueueProcess();
    // The first move still lies just before the write index, but it is consumed. Merging on the
    // message code alone would rewrite it there and this move would be lost.
    add(w(a), MSG_PTR_MOVE, 2, 2);
    EXPECT_EQ(waiting(), 1u);
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries,
              (std::vector<Delivery>{{"A", MSG_PTR_MOVE, 1, 1}, {"A", MSG_PTR_MOVE, 2, 2}}));
}

// Stand-ins for the delivery slots, to see which one each entry takes.
std::vector<std::string> g_sends;
// Logs instead of delivering: code 4 sent pre-order with stop 1 gives "pre1:4".
int32_t recordPre(Widget*, uint32_t message, uint32_t, uint32_t, uint32_t stop) {
    g_sends.push_back("pre" + std::to_string(stop) + ":" + std::to_string(message));
    return 1;
}
int32_t recordPost(Widget*, uint32_t message, uint32_t, uint32_t, uint32_t stop) {
    g_sends.push_back("post" + std::to_string(stop) + ":" + std::to_string(message));
    return 1;
}

TEST_F(MessageQueueTest, FlagsChooseTheWalkAndStopThroughTheSlots) {
    g_sends.clear();
    WidgetMessageSendPreOrder = recordPre;
    WidgetMessageSendPostOrder = recordPost;
    add(w(a), MSG_PAINT, 0, 0, 0, 0);
    add(w(a), MSG_PTR_DOWN, 0, 0, 1, 0);
    // Any non-zero order or stop counts as set: stop 5 arrives as 1, and 9 with 9 sets both flag
    // bits.
    add(w(a), MSG_PTR_UP, 0, 0, 0, 5);
    add(w(a), MSG_PTR_MOVE, 0, 0, 9, 9);
    EXPECT_EQ(g_pMQ[3].flags, uint32_t{MQ_FLAG_POST_ORDER | MQ_FLAG_STOP_ON_HANDLED});
    WidgetMessageQueueProcess();
    EXPECT_EQ(g_sends, (std::vector<std::string>{"pre0:1", "post0:2", "pre1:4", "post1:3"}));
}

TEST_F(MessageQueueTest, MessagesQueuedDuringProcessingAreDeliveredInTheSameCall) {
    // C's paint already waits when A's adds two more, so they line up behind it. Processing must
    // look at the write index again after each delivery; a count taken at the start would leave
    // two messages behind.
    onDelivery = [this](Widget* widget, uint32_t message) {
        if (widget == w(a) && message == MSG_PAINT) {
            add(w(b), MSG_PAINT, 2);
            add(w(c), MSG_PTR_DOWN, 3);
        }
    };
    add(w(a), MSG_PAINT, 1);
    add(w(c), MSG_PAINT, 4);
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{"A", MSG_PAINT, 1, 0},
                                                 {"C", MSG_PAINT, 4, 0},
                                                 {"B", MSG_PAINT, 2, 0},
                                                 {"C", MSG_PTR_DOWN, 3, 0}}));
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(MessageQueueTest, ProcessExDeliversOneCodeAndDropsTheRest) {
    RegisterNullWidgetMsgProc(nullProc);
    // Messages added during the run are filtered too: paint 9 is delivered and pointer-down 8
    // dropped. Messages 2 and 4, queued beforehand, are consumed without a call.
    onDelivery = [this](Widget* widget, uint32_t) {
        if (widget == w(c)) {
            add(w(b), MSG_PTR_DOWN, 8);
            add(w(b), MSG_PAINT, 9);
        }
    };
    add(w(a), MSG_PAINT, 1);
    add(w(a), MSG_PTR_DOWN, 2);
    add(nullptr, MSG_CHECK_IO);
    add(w(c), MSG_PAINT, 3);
    add(w(a), MSG_PTR_MOVE, 4);
    WidgetMessageQueueProcessEx(MSG_PAINT);
    EXPECT_EQ(deliveries,
              (std::vector<Delivery>{
                  {"A", MSG_PAINT, 1, 0}, {"C", MSG_PAINT, 3, 0}, {"B", MSG_PAINT, 9, 0}}));
    EXPECT_EQ(g_ulMQRead, g_ulMQWrite);
    EXPECT_EQ(g_ulToCheckIO, 1u) << "the I/O check waits for the next processing";
}

TEST_F(MessageQueueTest, ProcessExStopsWhenADeliveryClearsTheQueue) {
    // B's paint is still waiting when A's delivery clears the queue, so the loop must test for an
    // empty queue after each delivery.
    onDelivery = [](Widget*, uint32_t) { WidgetMessageQueueClear(); };
    add(w(a), MSG_PAINT, 1);
    add(w(b), MSG_PAINT, 2);
    WidgetMessageQueueProcessEx(MSG_PAINT);
    EXPECT_EQ(visited(), std::vector<std::string>{"A"});
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(MessageQueueTest, ClearDropsEverythingButTheCountedRequests) {
    add(w(a), MSG_PAINT);
    add(w(a), MSG_PTR_DOWN);
    add(nullptr, MSG_CHECK_IO);
    g_ucMQMutex = 1;
    WidgetMessageQueueClear();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(g_ulToCheckIO, 1u);
    EXPECT_EQ(g_ucMQMutex, 1);
    WidgetMessageQueueProcess();
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(MessageQueueTest, IndicesWrapAndTheNewestBeforeIndexZeroIsFifteen) {
    // The paints fill entries 13 to 15 and write wraps to 0. The first move takes entry 0 and the
    // second merges into it, so write stays at 1.
    g_ulMQRead = g_ulMQWrite = 13;
    for (uint32_t i = 0; i < 3; ++i) {
        add(w(a), MSG_PAINT, i);
    }
    EXPECT_EQ(g_ulMQWrite, 0u);
    add(w(a), MSG_PTR_MOVE, 5, 5);
    add(w(a), MSG_PTR_MOVE, 6, 6);
    EXPECT_EQ(g_ulMQWrite, 1u);
    EXPECT_EQ(g_pMQ[0].param1, 6u);

    // Equal indices discard what was waiting. The next move takes entry 15 and write becomes 0, so
    // finding the newest entry means stepping back across the wrap.
    g_ulMQRead = g_ulMQWrite = 15;
    add(w(b), MSG_PTR_MOVE, 7, 7);
    EXPECT_EQ(g_ulMQWrite, 0u);
    add(w(b), MSG_PTR_MOVE, 8, 8); // merges into entry 15
    EXPECT_EQ(g_ulMQWrite, 0u);
    EXPECT_EQ(g_pMQ[15].param1, 8u);
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{"B", MSG_PTR_MOVE, 8, 8}}));
    EXPECT_EQ(g_ulMQRead, 0u);
}

TEST_F(MessageQueueTest, FullTestHoldsAcrossTheWrap) {
    // Fifteen adds from 9 wrap to 8. One more would make write equal read at 9, so the queue is
    // full.
    g_ulMQRead = g_ulMQWrite = 9;
    for (uint32_t i = 0; i < kCapacity; ++i) {
        ASSERT_EQ(add(w(a), MSG_PAINT, i), 1);
    }
    EXPECT_EQ(g_ulMQWrite, 8u);
    EXPECT_EQ(add(w(a), MSG_PAINT), 0);
    WidgetMessageQueueProcess();
    ASSERT_EQ(deliveries.size(), kCapacity);
    EXPECT_EQ(deliveries.back().param1, kCapacity - 1);
}

// A producer that runs while the consumer holds an entry it has not finished copying: on the
// panel, an interrupt between the consumer's first and last load of the entry.
std::vector<int32_t> g_interruptResults;
std::function<void()> g_interrupt; // runs once, at the first take
// Clears the global before the call, so later takes, or one made inside the call, do not run the
// producer again.
void interruptingProducer() {
    if (g_interrupt) {
        auto run = std::move(g_interrupt);
        g_interrupt = nullptr;
        run();
    }
}

TEST_F(MessageQueueTest, MoveArrivingWhileTheConsumerCopiesItsEntryIsNotLost) {
    add(w(a), MSG_PTR_MOVE, 1, 1);
    g_interruptResults.clear();
    g_interrupt = [this] { g_interruptResults.push_back(add(w(a), MSG_PTR_MOVE, 2, 2)); };
    // The hook runs after the entry is taken, so read equals write and the new move finds nothing
    // waiting to merge with. It goes into the next entry.
    g_pfnMQConsumerHook = interruptingProducer;
    WidgetMessageQueueProcess();
    EXPECT_EQ(g_interruptResults, std::vector<int32_t>{1});
    // The accepted move must be delivered: merging it into the entry being copied would lose it
    // (or, mid-copy, tear its two coordinates apart).
    EXPECT_EQ(deliveries,
              (std::vector<Delivery>{{"A", MSG_PTR_MOVE, 1, 1}, {"A", MSG_PTR_MOVE, 2, 2}}));
}

TEST_F(MessageQueueTest, AddIntoAFullQueueWhileTheConsumerCopiesLeavesItsEntryIntact) {
    for (uint32_t i = 0; i < kCapacity; ++i) {
        add(w(a), MSG_PAINT, i);
    }
    g_interruptResults.clear();
    // The paints fill entries 0 to 14. Taking the first moves read to 1, so message 100 fits into
    // entry 15 and write wraps to 0. Message 101 would bring write to 1, equal to read, and is
    // refused, which leaves entry 0 untouched while it is copied.
    g_interrupt = [this] {
        g_interruptResults.push_back(add(w(b), MSG_PAINT, 100));
        g_interruptResults.push_back(add(w(b), MSG_PAINT, 101));
    };
    g_pfnMQConsumerHook = interruptingProducer;
    WidgetMessageQueueProcess();
    // The take freed one entry; the entry being copied stays the free one and is not refilled.
    EXPECT_EQ(g_interruptResults, (std::vector<int32_t>{1, 0}));
    ASSERT_EQ(deliveries.size(), kCapacity + 1);
    for (uint32_t i = 0; i < kCapacity; ++i) {
        EXPECT_EQ(deliveries[i], (Delivery{"A", MSG_PAINT, i, 0}));
    }
    EXPECT_EQ(deliveries.back(), (Delivery{"B", MSG_PAINT, 100, 0}));
}

TEST_F(MessageQueueTest, PointerMessagesGoPostOrderFromTheRootAndStop) {
    struct Seen {
        Widget* widget;
        uint32_t message, param1, param2, postOrder, stop;
    };
    // Static, because the replacement must capture nothing to convert to a function pointer;
    // cleared, because it outlives the test.
    static std::vector<Seen> seen;
    seen.clear();
    WidgetMessageQueueAdd = [](Widget* widget, uint32_t message, uint32_t param1, uint32_t param2,
                               uint32_t postOrder, uint32_t stop) -> int32_t {
        seen.push_back({widget, message, param1, param2, postOrder, stop});
        // Returning 0 lets the check below tell a passed-on result from a fixed 1.
        return 0;
    };
    EXPECT_EQ(WidgetPointerMessage(MSG_PTR_DOWN, 12, 34), 0) << "the add's result is passed on";
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].widget, &g_sRoot);
    EXPECT_EQ(seen[0].message, uint32_t{MSG_PTR_DOWN});
    EXPECT_EQ(seen[0].param1, 12u);
    EXPECT_EQ(seen[0].param2, 34u);
    EXPECT_EQ(seen[0].postOrder, 1u);
    EXPECT_EQ(seen[0].stop, 1u);
}

TEST_F(MessageQueueTest, TouchThroughTheQueueCapturesMergesAndReleases) {
    // root: A, B(C); C takes the pointer.
    WidgetAdd(&g_sRoot, w(a));
    WidgetAdd(&g_sRoot, w(b));
    WidgetAdd(w(b), w(c));
    // The down reaches A, which returns 0, then C, which handles it and ends the walk before B.
    c.result = 1;
    hmi_TurnTouchBeep(1);
    EXPECT_EQ(WidgetPointerMessage(MSG_PTR_DOWN, 10, 10), 1);
    // These 29 moves merge into one entry with the last position, x 39, so three messages wait:
    // down, move and up.
    for (uint32_t x = 11; x < 40; ++x) {
        EXPECT_EQ(WidgetPointerMessage(MSG_PTR_MOVE, x, 20), 1);
    }
    WidgetPointerMessage(MSG_PTR_UP, 40, 20);
    EXPECT_EQ(waiting(), 3u);
    WidgetMessageQueueProcess();
    EXPECT_EQ(deliveries, (std::vector<Delivery>{{"A", MSG_PTR_DOWN, 10, 10},
                                                 {"C", MSG_PTR_DOWN, 10, 10},
                                                 {"C", MSG_PTR_MOVE, 39, 20},
                                                 {"C", MSG_PTR_UP, 40, 20}}));
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(g_pPointerWidget, nullptr);
}

// Counts lock calls made through the slots.
int g_lockGets = 0;
int g_lockPuts = 0;
uint32_t countingGet(uint8_t* lock) {
    ++g_lockGets;
    return RAM_WidgetMutexGet(lock);
}
void countingPut(uint8_t* lock) {
    ++g_lockPuts;
    RAM_WidgetMutexPut(lock);
}

TEST_F(MessageQueueTest, AddLocksThroughTheSlotsOncePerMessage) {
    g_lockGets = g_lockPuts = 0;
    WidgetMutexGet = countingGet;
    WidgetMutexPut = countingPut;
    add(w(a), MSG_PTR_MOVE);
    add(w(a), MSG_PTR_MOVE); // merged
    // Adds no lock call, since a request just raises the counter. The merged move does lock, since
    // it rewrites a ring entry.
    add(nullptr, MSG_CHECK_IO);
    EXPECT_EQ(g_lockGets, 2);
    EXPECT_EQ(g_lockPuts, 2);
}

TEST(WidgetMutexTest, OneAttemptThatNeverWaits) {
    uint8_t lock = 0;
    EXPECT_EQ(RAM_WidgetMutexGet(&lock), 0u);
    EXPECT_EQ(lock, 1);
    // Nothing else could release the lock here, so a get that waited would hang the test.
    EXPECT_NE(RAM_WidgetMutexGet(&lock), 0u);
    EXPECT_EQ(lock, 1);
    RAM_WidgetMutexPut(&lock);
    EXPECT_EQ(lock, 0);

    lock = 0x5C; // any non-zero byte is taken, and its value is the answer
    EXPECT_EQ(RAM_WidgetMutexGet(&lock), 0x5Cu);
    EXPECT_EQ(lock, 0x5C);
    RAM_WidgetMutexInit(&lock);
    EXPECT_EQ(lock, 0);
    EXPECT_EQ(RAM_WidgetMutexGet(&lock), 0u);
}

} // namespace
} // namespace widgets_test
