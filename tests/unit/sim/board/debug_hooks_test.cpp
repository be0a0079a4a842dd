// The board's debugger hooks: where halts happen, what a step covers, watched accesses that
// meet a range awkwardly, faults at the exact instruction, and that none of it moves time.
#include "sim/board/debug_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "board_fixture.h"

namespace panelsim {
namespace {

struct Restart {};

// Records every halt; decides at each how the guest goes on (by default: continue).
class RecordingListener final : public DebugListener {
  public:
    explicit RecordingListener(DebugHooks& hooks) : hooks_(hooks) {}

    std::vector<DebugStop> stops;
    std::vector<std::uint32_t> r0AtStop;
    std::vector<FaultReport> faults; // copies: a stop's report lives only as long as the halt
    std::function<void(const DebugStop&, DebugHooks&)> onHalt =
        [](const DebugStop&, DebugHooks& h) { h.continueRun(); };

    void halted(const DebugStop& stop) override {
        stops.push_back(stop);
        r0AtStop.push_back(hooks_.reg(DebugRegister::R0));
        if (stop.fault != nullptr) {
            faults.push_back(*stop.fault);
            stops.back().fault = &faults.back();
        }
        onHalt(stop, hooks_);
    }
    // Halt requests to answer yes to, one per question.
    int haltRequests = 0;
    bool haltRequested() override {
        if (haltRequests == 0) {
            return false;
        }
        --haltRequests;
        return true;
    }

  private:
    DebugHooks& hooks_;
};

class DebugHooksTest : public ::testing::Test {
  protected:
    std::unique_ptr<Board> board = board_test::loadedBoard("debug_hooks");
    DebugHooks& hooks = board->debugHooks();
    RecordingListener listener{hooks};

    GuestAddress at(const char* name, std::uint32_t offset = 0) {
        return (board->symbol(name) & ~1u) + offset;
    }
    std::vector<GuestAddress> stopPcs() const {
        std::vector<GuestAddress> pcs;
        for (const auto& s : listener.stops) {
            pcs.push_back(s.pc);
        }
        return pcs;
    }
};

TEST_F(DebugHooksTest, ABreakpointHaltsBeforeItsInstructionAndCostsNoTime) {
    auto plain = board_test::loadedBoard("debug_hooks");
    EXPECT_EQ(plain->call(plain->symbol("straight"), {}), 3u);

    hooks.attach(listener);
    ASSERT_TRUE(hooks.addBreakpoint(at("straight", 4)));
    EXPECT_FALSE(hooks.addBreakpoint(0x00100000)) << "not in the image's code";
    EXPECT_EQ(board->call(board->symbol("straight"), {}), 3u);
    EXPECT_EQ(stopPcs(), std::vector<GuestAddress>{at("straight", 4)});
    EXPECT_EQ(listener.stops[0].reason, DebugStop::Reason::Breakpoint);
    EXPECT_EQ(listener.r0AtStop[0], 2u) << "two instructions ran, the third not yet";
    EXPECT_EQ(board->clock().cycles(), plain->clock().cycles());
    EXPECT_EQ(board->instructions(), plain->instructions());

    ASSERT_TRUE(hooks.removeBreakpoint(at("straight", 4)));
    board->call(board->symbol("straight"), {});
    EXPECT_EQ(listener.stops.size(), 1u);
}

TEST_F(DebugHooksTest, AStepIsOneInstructionAndAServiceCallIsOne) {
    // The service calls back into the image: a step over the call must not stop in there.
    const GuestAddress service = board->serve("twice_straight", [this](ServiceCall&) {
        return board->call(board->symbol("straight"), {});
    });
    hooks.attach(listener);
    hooks.requestHalt();
    listener.onHalt = [](const DebugStop&, DebugHooks& h) { h.step(true); };
    EXPECT_EQ(board->call(board->symbol("calls_service"), {service}), 4u);
    const GuestAddress f = at("calls_service");
    // push, blx (the whole service, its nested guest call included), adds, pop; then the
    // return to the platform ends the run with no guest instruction left.
    EXPECT_EQ(stopPcs(), (std::vector<GuestAddress>{f, f + 2, f + 4, f + 6}));
    EXPECT_EQ(listener.stops[1].reason, DebugStop::Reason::Step);
    EXPECT_EQ(listener.r0AtStop[2], 3u) << "the service had run by the step after blx";
}

TEST_F(DebugHooksTest, AReplayHaltsAtItsPositionAndNotesTheLastPlaceBeforeIt) {
    const GuestAddress service = board->serve("twice_straight", [this](ServiceCall&) {
        return board->call(board->symbol("straight"), {});
    });
    const GuestAddress f = at("calls_service");
    hooks.attach(listener);
    hooks.requestHalt();
    int depth = 0;
    listener.onHalt = [&](const DebugStop&, DebugHooks& h) {
        depth = h.callDepth();
        h.continueRun();
    };
    board->call(board->symbol("calls_service"), {service});
    // push, blx, the served entry, the nested call's instructions, adds, pop: the pop is the
    // last one counted. Each call below runs the same instructions again, numbered on.
    const std::uint64_t pop = hooks.position();
    ASSERT_GT(pop, 4u);

    // A reverse step from the adds: the instruction before it, the nested call's last one,
    // lies deeper, so the step before the adds is the blx.
    listener.stops.clear();
    std::uint64_t base = hooks.position();
    ASSERT_TRUE(hooks.addBreakpoint(f));
    hooks.replay({base + pop - 2, true, depth, false, true, std::nullopt});
    EXPECT_TRUE(hooks.replaying());
    EXPECT_EQ(board->call(board->symbol("calls_service"), {service}), 4u);
    ASSERT_EQ(listener.stops.size(), 1u) << "no breakpoint halts on the way";
    EXPECT_NE(listener.stops[0].pc, f + 4) << "halted inside the nested call";
    EXPECT_EQ(listener.stops[0].reason, DebugStop::Reason::Step);
    EXPECT_FALSE(hooks.replaying());
    ASSERT_TRUE(hooks.noted());
    EXPECT_EQ(hooks.noted()->position, base + 2);
    EXPECT_EQ(hooks.noted()->stop.pc, f + 2);
    EXPECT_EQ(hooks.noted()->stop.reason, DebugStop::Reason::Step);
    EXPECT_EQ(hooks.position(), base + pop);

    // From the pop, the adds before it ends a step itself.
    base = hooks.position();
    hooks.replay({base + pop - 1, true, depth, false, true, std::nullopt});
    board->call(board->symbol("calls_service"), {service});
    ASSERT_TRUE(hooks.noted());
    EXPECT_EQ(hooks.noted()->position, base + pop - 1);
    EXPECT_EQ(hooks.noted()->stop.pc, f + 4);

    // Without steps only the breakpoint is noted, at the first instruction.
    listener.stops.clear();
    base = hooks.position();
    hooks.replay({base + pop, false, depth, false, true, std::nullopt});
    board->call(board->symbol("calls_service"), {service});
    ASSERT_TRUE(hooks.noted());
    EXPECT_EQ(hooks.noted()->position, base + 1);
    EXPECT_EQ(hooks.noted()->stop.reason, DebugStop::Reason::Breakpoint);
    EXPECT_EQ(stopPcs(), std::vector<GuestAddress>{f + 6});
}

TEST_F(DebugHooksTest, AWatchedRangeSeesAnAccessThatStartsBeforeIt) {
    const GuestAddress watched = board->symbol("watched");
    const std::uint32_t before = board->read32(watched + 4);
    std::uint32_t atHalt = 0;
    hooks.attach(listener);
    ASSERT_TRUE(hooks.addWatchpoint(watched + 4, 4, WatchKind::Write));
    ASSERT_TRUE(hooks.addWatchpoint(watched + 12, 4, WatchKind::Read)) << "never read here";
    listener.onHalt = [&](const DebugStop&, DebugHooks& h) {
        atHalt = board->read32(watched + 4);
        h.continueRun();
    };
    board->call(board->symbol("store_overlapping"), {});
    ASSERT_EQ(listener.stops.size(), 1u);
    const DebugStop& s = listener.stops[0];
    EXPECT_EQ(s.reason, DebugStop::Reason::Watch);
    EXPECT_EQ(s.watchKind, WatchKind::Write);
    EXPECT_EQ(s.dataAddress, watched + 4);
    EXPECT_EQ(s.pc, at("store_overlapping", 4)) << "at the store itself";
    EXPECT_EQ(atHalt, before) << "halted before the store completed";
    EXPECT_EQ(board->read32(watched + 4) & 0xFFFF, 0u) << "the store's upper half, 7 >> 16";
}

// An access halts when one of its bytes lies in the range, whatever its size, and only for a
// kind of watchpoint that covers it: a read one never halts on a write, a write one never on
// a read.
TEST_F(DebugHooksTest, AWatchRangeHaltsOnAccessesThatTouchItAndOfItsKindOnly) {
    const GuestAddress range = board->symbol("ranged") + 8; // four bytes
    struct Access {
        std::uint32_t offset; // from the range's start
        int size;
        bool touches;
    };
    const Access accesses[] = {
        {-4u, 4, false},                                                 // ends just before
        {-1u, 1, false}, {0, 1, true},   {3, 1, true},    {4, 1, false}, // starts just after
        {-1u, 2, true},  {3, 2, true},   {-2u, 2, false}, {4, 2, false},
        {-3u, 4, true},  {3, 4, true},   {1, 4, true},    {4, 4, false},
        {-8u, 8, false}, {-4u, 8, true}, {0, 8, true},    {4, 8, false},
    };
    const char* stores[] = {"store_byte", "store_half", nullptr, "store_word",
                            nullptr,      nullptr,      nullptr, "store_double"};
    const char* loads[] = {"load_byte", "load_half", nullptr, "load_word",
                           nullptr,     nullptr,     nullptr, "load_double"};
    hooks.attach(listener);
    for (const WatchKind kind : {WatchKind::Write, WatchKind::Read, WatchKind::Access}) {
        ASSERT_TRUE(hooks.addWatchpoint(range, 4, kind));
        for (const bool write : {true, false}) {
            for (const Access& a : accesses) {
                const char* routine = (write ? stores : loads)[a.size - 1];
                const GuestAddress at = range + a.offset;
                listener.stops.clear();
                board->call(board->symbol(routine), {at, 0});
                const bool halts =
                    a.touches && (kind == WatchKind::Access || (kind == WatchKind::Write) == write);
                const std::string what = std::string(routine) + " at range" +
                                         std::to_string(static_cast<int>(a.offset)) + ", kind " +
                                         std::to_string(static_cast<int>(kind));
                ASSERT_EQ(listener.stops.size(), halts ? 1u : 0u) << what;
                if (halts) {
                    EXPECT_EQ(listener.stops[0].watchKind, kind) << what;
                    EXPECT_EQ(listener.stops[0].dataAddress, std::max(at, range)) << what;
                }
            }
        }
        ASSERT_TRUE(hooks.removeWatchpoint(range, 4, kind));
    }

    // Two ranges four bytes apart: the hook that watches the second sees the gap too, and
    // an access there halts for neither.
    ASSERT_TRUE(hooks.addWatchpoint(range - 8, 4, WatchKind::Access));
    ASSERT_TRUE(hooks.addWatchpoint(range, 4, WatchKind::Access));
    for (const auto& [offset, halts] :
         {std::pair{-5, true}, std::pair{-4, false}, std::pair{-1, false}, std::pair{0, true}}) {
        for (const char* routine : {"store_byte", "load_byte"}) {
            listener.stops.clear();
            board->call(board->symbol(routine), {range + offset, 0});
            EXPECT_EQ(listener.stops.size(), halts ? 1u : 0u) << routine << " at " << offset;
        }
    }
    ASSERT_TRUE(hooks.removeWatchpoint(range - 8, 4, WatchKind::Access));
    ASSERT_TRUE(hooks.removeWatchpoint(range, 4, WatchKind::Access));

    // All three kinds on one range: a store halts as a write, a load as a read.
    for (const WatchKind kind : {WatchKind::Read, WatchKind::Write, WatchKind::Access}) {
        ASSERT_TRUE(hooks.addWatchpoint(range, 4, kind));
    }
    for (const bool write : {true, false}) {
        listener.stops.clear();
        board->call(board->symbol(write ? "store_word" : "load_word"), {range, 0});
        ASSERT_EQ(listener.stops.size(), 1u) << write;
        EXPECT_NE(listener.stops[0].watchKind, write ? WatchKind::Read : WatchKind::Write);
    }
}

TEST_F(DebugHooksTest, AnInstructionOfManyAccessesHaltsOnceAndNoneOutsideTheRange) {
    const GuestAddress watched = board->symbol("watched");
    hooks.attach(listener);
    ASSERT_TRUE(hooks.addWatchpoint(watched, 12, WatchKind::Access));
    ASSERT_TRUE(hooks.addWatchpoint(watched + 12, 4, WatchKind::Write));
    board->call(board->symbol("store_many"), {});
    ASSERT_EQ(listener.stops.size(), 1u);
    EXPECT_EQ(listener.stops[0].watchKind, WatchKind::Access);
    EXPECT_EQ(board->read32(watched + 8), 3u);
    EXPECT_TRUE(hooks.removeWatchpoint(watched, 12, WatchKind::Access));
    EXPECT_FALSE(hooks.removeWatchpoint(watched, 12, WatchKind::Access));
}

TEST_F(DebugHooksTest, AWatchpointAddedTwiceGoesWithOneRemoval) {
    const GuestAddress watched = board->symbol("watched");
    hooks.attach(listener);
    ASSERT_TRUE(hooks.addWatchpoint(watched, 12, WatchKind::Write));
    ASSERT_TRUE(hooks.addWatchpoint(watched, 12, WatchKind::Write));
    ASSERT_TRUE(hooks.removeWatchpoint(watched, 12, WatchKind::Write));
    EXPECT_FALSE(hooks.removeWatchpoint(watched, 12, WatchKind::Write));
    board->call(board->symbol("store_many"), {});
    EXPECT_TRUE(listener.stops.empty());
}

TEST_F(DebugHooksTest, AFaultHaltsAtTheFaultingInstructionNotTheBlock) {
    hooks.attach(listener);
    EXPECT_THROW(board->call(board->symbol("fault_mid_block"), {}), GuestCrash);
    ASSERT_EQ(listener.stops.size(), 1u);
    const DebugStop& s = listener.stops[0];
    EXPECT_EQ(s.reason, DebugStop::Reason::Fault);
    ASSERT_NE(s.fault, nullptr);
    EXPECT_EQ(s.fault->kind, FaultKind::UnmappedRead);
    EXPECT_EQ(s.pc, at("fault_mid_block", 4));
    // With the hook on every instruction the engine knows the instruction, and so does the
    // report (without a debugger it names the block's start).
    EXPECT_EQ(s.fault->pc, s.pc);
}

// Where a fault stands in the count of instructions decides where one step back lands: on
// the instruction before a faulting one, and on the branch itself when the fault comes in
// fetching what it branched to.
TEST_F(DebugHooksTest, OneStepBackFromAFaultIsTheLastInstructionThatRan) {
    struct Case {
        const char* function;
        std::uint64_t position; // at the fault
        std::uint32_t back;     // offset of the instruction one step back
    };
    for (const Case& c :
         {Case{"fault_mid_block", 3, 2}, Case{"branch_away", 4, 4}, Case{"branch_arm", 4, 4}}) {
        auto faulting = board_test::loadedBoard("debug_hooks");
        DebugHooks& h = faulting->debugHooks();
        RecordingListener first{h};
        int depth = 0;
        std::uint64_t position = 0;
        first.onHalt = [&](const DebugStop&, DebugHooks& halted) {
            depth = halted.callDepth();
            position = halted.position();
        };
        h.attach(first);
        EXPECT_THROW(faulting->call(faulting->symbol(c.function), {}), GuestCrash) << c.function;
        ASSERT_EQ(first.stops.size(), 1u) << c.function;
        EXPECT_EQ(first.stops[0].reason, DebugStop::Reason::Fault) << c.function;
        EXPECT_EQ(position, c.position) << c.function;

        // The same run again, halting one instruction before the fault's place.
        auto again = board_test::loadedBoard("debug_hooks");
        DebugHooks& g = again->debugHooks();
        RecordingListener second{g};
        g.attach(second);
        g.replay({c.position - 1, true, depth, false, true, std::nullopt});
        EXPECT_THROW(again->call(again->symbol(c.function), {}), GuestCrash) << c.function;
        ASSERT_EQ(second.stops.size(), 2u) << c.function;
        EXPECT_EQ(second.stops[0].reason, DebugStop::Reason::Step) << c.function;
        EXPECT_EQ(second.stops[0].pc, (again->symbol(c.function) & ~1u) + c.back) << c.function;
        ASSERT_TRUE(g.noted()) << c.function;
        EXPECT_EQ(g.noted()->position, c.position - 1) << c.function;
        EXPECT_EQ(second.stops[1].reason, DebugStop::Reason::Fault) << c.function;
    }
}

// Where nothing can halt, only blocks are watched; a block with a breakpoint in it, a step and
// a halt asked for are seen instruction by instruction again, at the same places and counts.
TEST_F(DebugHooksTest, WatchingOnlyBlocksHaltsWhereEveryInstructionWouldBeSeen) {
    auto plain = board_test::loadedBoard("debug_hooks");
    hooks.attach(listener);
    hooks.setBlocksOnly(true);
    std::vector<std::uint64_t> positions;
    std::vector<std::uint32_t> r0;
    const auto record = [&](const DebugStop&, DebugHooks& h) {
        positions.push_back(h.position());
        r0.push_back(h.reg(DebugRegister::R0));
    };
    for (Board* b : {board.get(), plain.get()}) {
        EXPECT_EQ(b->call(b->symbol("straight"), {}), 3u) << "nothing halts";
    }

    // A breakpoint on the third instruction, then a step.
    ASSERT_TRUE(hooks.addBreakpoint(at("straight", 4)));
    listener.onHalt = [&](const DebugStop& s, DebugHooks& h) {
        record(s, h);
        if (s.reason == DebugStop::Reason::Breakpoint) {
            h.step(true);
        } else {
            h.continueRun();
        }
    };
    std::uint64_t base = hooks.position();
    EXPECT_EQ(board->call(board->symbol("straight"), {}), 3u);
    EXPECT_EQ(stopPcs(), (std::vector<GuestAddress>{at("straight", 4), at("straight", 6)}));
    EXPECT_EQ(positions, (std::vector<std::uint64_t>{base + 3, base + 4}));
    EXPECT_EQ(r0, (std::vector<std::uint32_t>{2, 3}));
    ASSERT_TRUE(hooks.removeBreakpoint(at("straight", 4)));

    // A halt asked for while a loop spins: at the start of a round, numbered exactly.
    listener.stops.clear();
    positions.clear();
    r0.clear();
    listener.onHalt = [&](const DebugStop& s, DebugHooks& h) {
        record(s, h);
        h.continueRun();
    };
    listener.haltRequests = 1;
    base = hooks.position();
    EXPECT_EQ(board->call(board->symbol("spin"), {0, 20000}), 20000u);
    ASSERT_EQ(listener.stops.size(), 1u);
    EXPECT_EQ(listener.stops[0].reason, DebugStop::Reason::Halt);
    EXPECT_EQ(listener.stops[0].pc, at("spin", 2));
    // movs, then adds, cmp, bne a round: the halted adds is the round's first instruction.
    EXPECT_EQ(positions[0], base + 2 + 3 * std::uint64_t{r0[0]});

    // Every instruction was counted once, the clock as without a debugger.
    plain->call(plain->symbol("straight"), {});
    plain->call(plain->symbol("spin"), {0, 20000});
    EXPECT_EQ(board->instructions(), plain->instructions());
    EXPECT_EQ(board->clock().cycles(), plain->clock().cycles());
}

TEST_F(DebugHooksTest, AFaultMetWatchingOnlyBlocksIsNotExact) {
    hooks.attach(listener);
    hooks.setBlocksOnly(true);
    std::uint64_t position = 0;
    listener.onHalt = [&](const DebugStop&, DebugHooks& h) { position = h.position(); };
    EXPECT_THROW(board->call(board->symbol("fault_mid_block"), {}), GuestCrash);
    ASSERT_EQ(listener.stops.size(), 1u);
    EXPECT_FALSE(listener.stops[0].exact) << "the instruction is not known for sure";
    EXPECT_EQ(position, 4u) << "the block counted whole";
}

// A watched access met while only blocks were watched is not exact; the re-run that looks
// for it halts at the first hit from the position it is given, exactly.
TEST_F(DebugHooksTest, AWatchHitWatchingOnlyBlocksIsFoundAgainByARerun) {
    const GuestAddress range = board->symbol("ranged") + 8;
    hooks.attach(listener);
    hooks.setBlocksOnly(true);
    ASSERT_TRUE(hooks.addWatchpoint(range, 4, WatchKind::Write));
    board->call(board->symbol("straight"), {}); // the blocks after the first go without the hook
    board->call(board->symbol("store_word"), {range, 1});
    ASSERT_EQ(listener.stops.size(), 1u);
    EXPECT_EQ(listener.stops[0].reason, DebugStop::Reason::Watch);
    EXPECT_FALSE(listener.stops[0].exact);

    for (const std::uint64_t hit : {1u, 2u}) {
        auto again = board_test::loadedBoard("debug_hooks");
        DebugHooks& g = again->debugHooks();
        RecordingListener second{g};
        std::vector<std::uint64_t> positions;
        second.onHalt = [&](const DebugStop&, DebugHooks& h) {
            positions.push_back(h.position());
            h.continueRun();
        };
        g.attach(second);
        ASSERT_TRUE(g.addWatchpoint(range, 4, WatchKind::Write));
        // Each call is a store (counted first) and a return: the k-th store is number 2k - 1.
        g.replay({~std::uint64_t{0}, false, 0, false, false, 2 * hit - 1});
        for (int call = 0; call < 3; ++call) {
            again->call(again->symbol("store_word"), {range, 1});
        }
        // The stores before it are noted only; from it on each one halts.
        ASSERT_EQ(second.stops.size(), 4 - hit) << hit;
        EXPECT_TRUE(second.stops[0].exact);
        EXPECT_EQ(second.stops[0].pc, again->symbol("store_word") & ~1u);
        EXPECT_EQ(positions[0], 2 * hit - 1);
        EXPECT_FALSE(g.replaying()) << "the hit ended the re-run";
    }
}

TEST_F(DebugHooksTest, AHaltMayEndTheRunWithItsOwnError) {
    hooks.attach(listener);
    ASSERT_TRUE(hooks.addBreakpoint(at("straight", 2)));
    listener.onHalt = [](const DebugStop&, DebugHooks& h) {
        h.abort(std::make_exception_ptr(Restart{}));
    };
    EXPECT_THROW(board->call(board->symbol("straight"), {}), Restart);
    // Detached, the board runs on as without a debugger.
    hooks.detach();
    EXPECT_EQ(board->call(board->symbol("straight"), {}), 3u);
    EXPECT_EQ(listener.stops.size(), 1u);
}

} // namespace
} // namespace panelsim
