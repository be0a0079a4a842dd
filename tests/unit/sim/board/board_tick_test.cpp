// SysTick: delivered between instructions (nested calls included), never re-entered, never
// inside an IT block, and delivered by the idle skip while no guest code runs.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "board_fixture.h"

using namespace panelsim;
using board_test::loadedBoard;

namespace {

std::int64_t itSumExpected(std::int64_t n) {
    std::int64_t sum = 0;
    for (std::int64_t i = n; i >= 1; --i) {
        sum += (i % 2 != 0) ? i : -1;
    }
    return sum;
}

std::uint32_t ticksCounted(Board& board) {
    return board.read32(board.symbol("tick_count"));
}

} // namespace

TEST(BoardTick, DeliveredBetweenInstructionsOfALongCall) {
    auto board = loadedBoard();
    board->runReset();
    board->setTickPeriod(100); // 7200 cycles
    const std::uint64_t start = board->clock().cycles();
    EXPECT_EQ(board->call(board->symbol("spin"), {100000}), 300000u);
    const std::uint64_t elapsed = board->clock().cycles() - start;
    // Each tick is delivered at the first block boundary after it falls due.
    EXPECT_EQ(board->ticksDelivered(), elapsed / 7200);
    EXPECT_EQ(ticksCounted(*board), board->ticksDelivered());
    EXPECT_GT(board->ticksDelivered(), 40u);
}

TEST(BoardTick, DeliveredInsideNestedCallsAndNeverReentered) {
    auto board = loadedBoard();
    board->runReset();
    board->tracer().toMemory();
    // The handler runs longer (about 2000 instructions) than the tick period (720 cycles).
    board->write32(board->symbol("tick_work"), 1000);
    board->setTickPeriod(10);
    const GuestAddress nested = board->serve(
        "nested", [&](ServiceCall& c) { return board->call(board->symbol("spin"), {c.r[0]}); });
    EXPECT_EQ(board->call(board->symbol("call_entry"), {nested, 2000}), 6001u);
    EXPECT_EQ(board->read32(board->symbol("reentered")), 0u);
    EXPECT_GT(ticksCounted(*board), 10u);
    EXPECT_EQ(ticksCounted(*board), board->ticksDelivered());
    EXPECT_GT(board->stats().ticksDropped, 0u);

    bool insideNested = false;
    for (const auto& r : board->tracer().records()) {
        if (r.at("kind") == "tick" && r.at("depth").get<int>() >= 2) {
            insideNested = true;
        }
    }
    EXPECT_TRUE(insideNested);
}

TEST(BoardTick, ItBlocksComputeRightUnderDenseTicks) {
    // Periods that land ticks on every phase of the loop; the handler clobbers flags and the
    // scratch registers, so a tick delivered inside the IT block or without a full context
    // restore shows up in the result.
    for (const char* routine : {"it_sum", "it_page_sum"}) {
        for (std::uint32_t period : {1u, 2u, 3u, 7u}) {
            auto board = loadedBoard();
            board->runReset();
            board->setTickPeriod(period);
            const std::uint32_t n = 30001;
            const auto result = static_cast<std::int32_t>(board->call(board->symbol(routine), {n}));
            EXPECT_EQ(result, itSumExpected(n)) << routine << ", period " << period;
            EXPECT_GT(board->ticksDelivered(), 100u);
        }
    }
    // The split IT block really puts due ticks at a block inside it; they wait for its end.
    auto board = loadedBoard();
    board->runReset();
    board->setTickPeriod(1);
    board->call(board->symbol("it_page_sum"), {3001});
    EXPECT_GT(board->stats().ticksDeferred, 0u);
}

TEST(BoardTick, MaskedWhileTheResetRoutineCopiesAndClears) {
    // At 1 us (72 cycles) ticks fall due inside the copy and clear loops; run there, the handler
    // would read garbage (its loop count, its flags). The routine masks them until its data are
    // set up; the pending one runs as it unmasks, so every delivered tick is counted.
    auto board = loadedBoard();
    board->setTickPeriod(1);
    board->runReset();
    EXPECT_GT(board->ticksDelivered(), 0u);
    EXPECT_EQ(ticksCounted(*board), board->ticksDelivered());
    EXPECT_EQ(board->read32(board->symbol("reentered")), 0u);
}

TEST(BoardTick, IdleSkipDeliversEveryDueTickAndSetsTheClock) {
    auto board = loadedBoard();
    board->runReset();
    board->setTickPeriod(10000);
    const std::uint64_t t0 = board->clock().microseconds();
    board->advanceIdleTo(t0 + 55000);
    EXPECT_EQ(board->ticksDelivered(), 5u);
    EXPECT_EQ(ticksCounted(*board), 5u);
    EXPECT_EQ(board->clock().microseconds(), t0 + 55000);
    board->advanceIdleTo(t0 + 1000); // never backwards
    EXPECT_EQ(board->clock().microseconds(), t0 + 55000);

    // A wait that advanced the clock leaves ticks due; they run on request.
    board->clock().advanceMicroseconds(30000);
    board->deliverDueTicks();
    EXPECT_EQ(board->ticksDelivered(), 8u);
    board->deliverDueTicks();
    EXPECT_EQ(board->ticksDelivered(), 8u);

    board->setTickPeriod(0);
    board->advanceIdleTo(t0 + 500000);
    EXPECT_EQ(board->ticksDelivered(), 8u);
}

TEST(BoardTick, IdleTicksBackToBackCountAndTraceAsOneByOne) {
    auto oneByOne = loadedBoard();
    auto batched = loadedBoard();
    for (auto* board : {oneByOne.get(), batched.get()}) {
        board->runReset();
        board->tracer().toMemory();
        board->setTickPeriod(1000);
    }
    oneByOne->advanceIdleTo(50'500);
    EXPECT_TRUE(batched->runIdleTo(50'500));
    EXPECT_EQ(batched->ticksDelivered(), oneByOne->ticksDelivered());
    EXPECT_EQ(batched->instructions(), oneByOne->instructions());
    EXPECT_EQ(batched->clock().cycles(), oneByOne->clock().cycles());
    EXPECT_EQ(batched->read32(batched->symbol("tick_count")), 50u);
    EXPECT_EQ(batched->tracer().records(), oneByOne->tracer().records());
    const auto a = batched->stats().guestCalls.at("SysTickHandler");
    const auto b = oneByOne->stats().guestCalls.at("SysTickHandler");
    EXPECT_EQ(a.calls, b.calls);
    EXPECT_EQ(a.instructions, b.instructions);
    EXPECT_EQ(a.maxInstructions, b.maxInstructions);
}

// A tick that makes a served call ends the run of ticks back to back (the host may have work
// then); the ticks still come out as one by one.
TEST(BoardTick, AServedCallInATickEndsTheIdleRun) {
    auto oneByOne = loadedBoard("board_test_tickservice");
    auto batched = loadedBoard("board_test_tickservice");
    for (auto* board : {oneByOne.get(), batched.get()}) {
        board->runReset();
        board->tracer().toMemory();
        board->setTickPeriod(1000);
        // Served on the first three ticks only: it then takes itself out.
        const GuestAddress entry =
            board->serve("tick_service", [board, served = 0](ServiceCall&) mutable {
                if (++served == 3) {
                    board->write32(board->symbol("tick_service"), 0);
                }
                return 0u;
            });
        board->write32(board->symbol("tick_service"), entry);
    }
    oneByOne->advanceIdleTo(20'500);
    int runs = 0;
    while (!batched->runIdleTo(20'500)) {
        EXPECT_EQ(batched->stats().servedCalls, static_cast<std::uint64_t>(runs + 1));
        ++runs;
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(batched->ticksDelivered(), 20u);
    EXPECT_EQ(batched->ticksDelivered(), oneByOne->ticksDelivered());
    EXPECT_EQ(batched->instructions(), oneByOne->instructions());
    EXPECT_EQ(batched->clock().cycles(), oneByOne->clock().cycles());
    EXPECT_EQ(batched->tracer().records(), oneByOne->tracer().records());
}

TEST(BoardTick, PrimaskKeepsOnePendingTickTakenAtTheUnmask) {
    auto board = loadedBoard();
    board->runReset();
    board->setTickPeriod(1); // about 27 ticks fall due during the masked loop (2000 cycles)
    const std::uint32_t before = ticksCounted(*board);
    const std::uint64_t droppedBefore = board->stats().ticksDropped;
    EXPECT_EQ(board->call(board->symbol("masked_spin"), {1000}), 1u)
        << "the pending tick comes right after cpsie, once";
    EXPECT_EQ(ticksCounted(*board), before + 1);
    EXPECT_GT(board->stats().ticksDropped - droppedBefore, 20u);
    EXPECT_GT(board->stats().ticksMasked, 0u);
}

TEST(BoardTick, IdleTimeLeftMaskedPassesWithOneTickPending) {
    auto board = loadedBoard();
    board->runReset();
    board->setTickPeriod(10000);
    board->call(board->symbol("masked_spin"), {1}); // returns unmasked
    const std::uint32_t before = ticksCounted(*board);
    // A guest run that leaves PRIMASK set: the idle skip runs no tick.
    const GuestAddress mask = board->symbol("mask_and_return");
    board->call(mask, {});
    board->advanceIdleTo(board->clock().microseconds() + 55000);
    EXPECT_EQ(ticksCounted(*board), before);
    EXPECT_EQ(board->call(board->symbol("masked_spin"), {1}), 1u);
}

TEST(BoardTick, RaisedTickRunsBeforeTheProbedInstruction) {
    auto board = loadedBoard();
    board->runReset();
    const GuestAddress spin = board->symbol("spin");
    std::vector<std::uint32_t> seen; // ticks counted at the subs of each turn of spin's loop
    const GuestAddress subs = board->symbols().at("spin").address + 6;
    board->onExecute(subs, [&] {
        seen.push_back(ticksCounted(*board));
        if (seen.size() == 2) {
            board->raiseTick(); // taken before this subs runs, so its turn still ends right
        }
    });
    EXPECT_EQ(board->call(spin, {5}), 15u);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 0, 1, 1, 1}));
    EXPECT_EQ(board->ticksDelivered(), 1u);

    // Raised while masked, it waits for the unmask.
    int masked = 0;
    board->onExecute(board->symbols().at("masked_spin").address + 2, [&] {
        if (masked++ == 0) {
            board->raiseTick();
        }
    });
    EXPECT_EQ(board->call(board->symbol("masked_spin"), {100}), 1u);
    EXPECT_EQ(board->ticksDelivered(), 2u);
}

// What the debugger's "take a tick now" does: a delivered tick, which the ticks falling due
// while its long handler runs do not enter again.
TEST(BoardTick, ATickTakenNowIsADeliveredTickAndNeverReentered) {
    auto board = loadedBoard();
    board->runReset();
    board->tracer().toMemory();
    board->write32(board->symbol("tick_work"), 1000);
    board->setTickPeriod(10);
    const std::uint64_t before = board->ticksDelivered();
    EXPECT_TRUE(board->deliverTickNow());
    EXPECT_EQ(board->read32(board->symbol("reentered")), 0u);
    EXPECT_EQ(board->ticksDelivered(), before + 1);
    EXPECT_EQ(ticksCounted(*board), board->ticksDelivered());
    EXPECT_EQ(board->tracer().records().back().at("kind"), "tick");

    // Refused, with nothing run, while PRIMASK masks it or the handler runs.
    std::vector<bool> taken;
    board->onExecute(board->symbols().at("masked_spin").address + 2,
                     [&] { taken.push_back(board->deliverTickNow()); });
    board->call(board->symbol("masked_spin"), {1});
    board->onExecute(board->symbols().at("SysTickHandler").address,
                     [&] { taken.push_back(board->deliverTickNow()); });
    EXPECT_TRUE(board->deliverTickNow());
    EXPECT_EQ(taken, (std::vector<bool>{false, false}));
    EXPECT_EQ(board->read32(board->symbol("reentered")), 0u);
}

TEST(BoardTick, StoreExclusiveFailsAfterATickOrOnRequest) {
    auto board = loadedBoard();
    board->runReset();
    const GuestAddress tryLock = board->symbol("try_lock");
    const GuestAddress lock = board->symbol("lock_byte");
    auto byte = [&] { return board->read8(lock); };

    EXPECT_EQ(board->call(tryLock, {lock}), 0u);
    EXPECT_EQ(byte(), 1u);
    EXPECT_EQ(board->call(tryLock, {lock}), 1u) << "taken";
    EXPECT_EQ(byte(), 1u);
    EXPECT_EQ(board->storeExclusives(), 1u);

    board->write8(lock, 0);
    board->failStoreExclusive(1);
    EXPECT_EQ(board->call(tryLock, {lock}), 1u);
    EXPECT_EQ(byte(), 0u) << "a failed store writes nothing";
    EXPECT_EQ(board->call(tryLock, {lock}), 0u) << "only the k-th fails";
    EXPECT_EQ(byte(), 1u);

    // A tick between the exclusive load and store: the core's monitor is gone.
    board->write8(lock, 0);
    const std::uint64_t ticks = board->ticksDelivered();
    bool raised = false;
    board->onExecute(board->symbols().at("try_lock").address + 6, [&] { // right after ldrexb
        if (!raised) {
            raised = true;
            board->raiseTick();
        }
    });
    EXPECT_EQ(board->call(tryLock, {lock}), 1u);
    EXPECT_EQ(board->ticksDelivered(), ticks + 1);
    EXPECT_EQ(byte(), 0u);
}

// A service that never calls the guest runs from the hook, the run going on; everything seen
// of the run must be what the same service paused around gives: its result, the ticks that
// fall due during its wait, the clock, the trace, a fault it reports, and the end of an idle
// run when a tick calls it.
TEST(BoardTick, ALeafServiceRunsAsThePausedOneDoes) {
    struct Outcome {
        std::uint32_t result = 0;
        std::uint64_t ticks = 0;
        std::uint64_t instructions = 0;
        std::uint64_t cycles = 0;
        std::vector<nlohmann::json> records;
        int idleRuns = 0;
        std::optional<FaultKind> fault;
    };
    auto run = [](bool leaf) {
        Outcome o;
        auto board = loadedBoard("board_test_tickservice");
        board->runReset();
        board->tracer().toMemory();
        board->setTickPeriod(1000);
        auto serve = [&](std::string name, ServiceHandler h) {
            return leaf ? board->serveLeaf(std::move(name), std::move(h))
                        : board->serve(std::move(name), std::move(h));
        };
        Board* b = board.get();
        const GuestAddress waits = serve("waits", [b](ServiceCall& c) {
            b->clock().advanceMicroseconds(2500); // two ticks fall due meanwhile
            return c.r[0] + 1;
        });
        const GuestAddress faults = serve(
            "faults", [](ServiceCall&) -> std::uint32_t { throw GuestFault("no such buffer"); });
        o.result = board->call(board->symbol("call_entry"), {waits, 41});
        try {
            board->call(board->symbol("call_entry"), {faults, 0});
        } catch (const GuestCrash& crash) {
            o.fault = crash.report().kind;
        }
        const GuestAddress tickService =
            serve("tick_service", [b, served = 0](ServiceCall&) mutable {
                if (++served == 3) {
                    b->write32(b->symbol("tick_service"), 0);
                }
                return 0u;
            });
        board->write32(board->symbol("tick_service"), tickService);
        while (!board->runIdleTo(30'500)) {
            ++o.idleRuns;
        }
        o.ticks = board->ticksDelivered();
        o.instructions = board->instructions();
        o.cycles = board->clock().cycles();
        o.records = board->tracer().records();
        return o;
    };
    const Outcome paused = run(false);
    const Outcome leaf = run(true);
    EXPECT_EQ(leaf.result, 43u);
    EXPECT_EQ(leaf.result, paused.result);
    EXPECT_EQ(leaf.fault, std::optional(FaultKind::BadServiceArgument));
    EXPECT_EQ(leaf.fault, paused.fault);
    EXPECT_EQ(leaf.idleRuns, 3);
    EXPECT_EQ(leaf.idleRuns, paused.idleRuns);
    EXPECT_GT(leaf.ticks, 25u);
    EXPECT_EQ(leaf.ticks, paused.ticks);
    EXPECT_EQ(leaf.instructions, paused.instructions);
    EXPECT_EQ(leaf.cycles, paused.cycles);
    EXPECT_EQ(leaf.records, paused.records);
}
