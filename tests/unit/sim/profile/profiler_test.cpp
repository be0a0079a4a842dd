/*
 * Runs functions of the test image on a board with a Profiler attached as block observer, then
 * checks the figures in the profile it returns. The tests cover nested guest calls through a
 * served function, ticks over running and idle code, a crash in the middle of a call, and the text
 * output. Instruction totals are also compared with the board's own counter, so a block that is
 * lost or counted twice shows up.
 */
#include "sim/profile/profiler.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "sim/profile/profile_report.h"
#include "tests/unit/sim/profile/profile_fixture.h"

namespace panelsim {
namespace {

class ProfilerTest : public ::testing::Test {
  protected:
    void SetUp() override { board->setBlockObserver(&profiler); }
    // The profiler is declared after the board and so is destroyed first. Detaching it here keeps
    // the board from holding a pointer to an observer that is gone.
    void TearDown() override { board->setBlockObserver(nullptr); }

    // Entries with equal frames are summed, so a comparison depends neither on their order nor on
    // how often the profile lists one path.
    std::map<std::string, std::uint64_t> stacks() const {
        std::map<std::string, std::uint64_t> out;
        for (const auto& s : profiler.profile().stacks) {
            out[s.frames] += s.instructions;
        }
        return out;
    }
    // The self column and the folded stacks each add up to every instruction the board ran.
    void expectEveryInstructionOnce() const {
        const Profile p = profiler.profile();
        std::uint64_t self = 0;
        for (const auto& f : p.functions) {
            self += f.self;
        }
        std::uint64_t folded = 0;
        for (const auto& s : p.stacks) {
            folded += s.instructions;
        }
        EXPECT_EQ(p.instructions, board->instructions());
        EXPECT_EQ(self, board->instructions());
        EXPECT_EQ(folded, board->instructions());
    }

    std::unique_ptr<Board> board = profile_test::loadedBoard();
    Profiler profiler{board->symbols(), *board};
};

TEST_F(ProfilerTest, TailCallAndNestedGuestCallKeepTheirPlaceInTheStack) {
    // The service calls back into guest code while outer is still waiting for it, so inner has to
    // appear below the service's frame and not as a new root.
    const GuestAddress service = board->serve(
        "callback", [&](ServiceCall&) { return board->call(board->symbol("inner"), {}); });
    board->call(board->symbol("outer"), {service});

    const std::map<std::string, std::uint64_t> expected = {
        {"outer", 7},
        {"outer;leaf", 3},
        {"outer;tailer", 2},
        {"outer;leaf2", 2}, // tailer's tail call takes its place under outer
        {"outer;callback (service)", 1},
        {"outer;callback (service);inner", 3},
        {"outer;callback (service);inner;leaf", 3},
    };
    EXPECT_EQ(stacks(), expected);
    expectEveryInstructionOnce();

    const Profile p = profiler.profile();
    struct Row {
        const char* name;
        std::uint64_t self, inclusive, calls;
    };
    // Inclusive adds what ran below a frame: inner has 3 + 3 = 6 and the service 1 + 6 = 7. The 6
    // of leaf come from two places, under outer and under inner. tailer stays at 2 because leaf2
    // replaces it on the stack instead of running below it.
    for (const Row& r :
         {Row{"outer", 7, 21, 1}, Row{"leaf", 6, 6, 2}, Row{"tailer", 2, 2, 1},
          Row{"leaf2", 2, 2, 1}, Row{"callback (service)", 1, 7, 1}, Row{"inner", 3, 6, 1}}) {
        const FunctionFigures* f = p.function(r.name);
        ASSERT_NE(f, nullptr) << r.name;
        EXPECT_EQ(f->self, r.self) << r.name;
        EXPECT_EQ(f->inclusive, r.inclusive) << r.name;
        EXPECT_EQ(f->calls, r.calls) << r.name;
    }
    EXPECT_EQ(p.functions.front().name, "outer"); // most self instructions first
    ASSERT_EQ(p.services.size(), 1u);
    EXPECT_EQ(p.services[0].name, "callback");
    EXPECT_EQ(p.services[0].calls, 1u);
}

TEST_F(ProfilerTest, TicksRunOnTopOfTheCodeTheyInterrupt) {
    board->setTickPeriod(100); // 7200 instructions
    board->call(board->symbol("spin"), {10'000});
    const std::uint64_t ticks = board->ticksDelivered();
    // The checks below are multiples of the tick count and would prove little with hardly any
    // ticks in the run.
    ASSERT_GE(ticks, 3u);

    const Profile p = profiler.profile();
    EXPECT_EQ(p.tickHandler, "SysTickHandler");
    EXPECT_EQ(p.ticks, ticks);
    ASSERT_EQ(p.ticksByInterrupted.size(), 1u);
    EXPECT_EQ(p.ticksByInterrupted[0].interrupted, "spin");
    EXPECT_EQ(p.ticksByInterrupted[0].ticks, ticks);
    EXPECT_EQ(p.ticksByInterrupted[0].handlerInstructions, 3 * ticks);
    const std::map<std::string, std::uint64_t> expected = {
        {"spin", 2 + 3 * 10'000}, {"spin;(tick);SysTickHandler", 3 * ticks}};
    EXPECT_EQ(stacks(), expected);
    EXPECT_EQ(p.function("spin")->calls, 1u); // the loop back is no call
    EXPECT_EQ(p.function("(tick)")->calls, ticks);
    EXPECT_EQ(p.function("(tick)")->inclusive, 3 * ticks);
    // The handler's instructions count towards the code it interrupted, but only in the inclusive
    // figure; the self count of spin stays at 30,002.
    EXPECT_EQ(p.function("spin")->inclusive, 2 + 3 * 10'000 + 3 * ticks);
    expectEveryInstructionOnce();
}

TEST_F(ProfilerTest, IdleTicksRunBackToBackCountOneByOne) {
    board->setTickPeriod(100);
    board->runIdleTo(1'000); // ten ticks, which the board runs in one go
    const Profile p = profiler.profile();
    ASSERT_EQ(board->ticksDelivered(), 10u);
    EXPECT_EQ(p.ticks, 10u);
    ASSERT_EQ(p.ticksByInterrupted.size(), 1u);
    EXPECT_EQ(p.ticksByInterrupted[0].interrupted, "(idle)");
    EXPECT_EQ(p.ticksByInterrupted[0].handlerInstructions, 30u);
    EXPECT_EQ(p.function("SysTickHandler")->calls, 10u);
    // No function was running, so the stack starts at (tick). Ten ticks of 3 instructions give the
    // 30.
    const std::map<std::string, std::uint64_t> expected = {{"(tick);SysTickHandler", 30}};
    EXPECT_EQ(stacks(), expected);
    expectEveryInstructionOnce();
}

TEST_F(ProfilerTest, AFaultInsideANestedCallLeavesTheStackForTheNextCall) {
    const GuestAddress service = board->serve(
        "crasher", [&](ServiceCall&) { return board->call(board->symbol("crashing"), {}); });
    // The exception leaves both nested board calls without a guest return. The abandoned frames
    // must be gone before the next call, or leaf would be filed below crashing.
    EXPECT_THROW(board->call(board->symbol("crash"), {service}), GuestCrash);
    board->call(board->symbol("leaf"), {});
    const auto s = stacks();
    EXPECT_EQ(s.at("leaf"), 3u); // a call of its own, not inside what crashed
    EXPECT_EQ(s.at("crash;crasher (service);crashing"), 3u);
    expectEveryInstructionOnce();
}

TEST_F(ProfilerTest, TableAndFoldedStacksShowTheFigures) {
    const GuestAddress service = board->serve(
        "callback", [&](ServiceCall&) { return board->call(board->symbol("inner"), {}); });
    board->call(board->symbol("outer"), {service});
    std::ostringstream table;
    writeProfileTable(profiler.profile(), table);
    EXPECT_NE(table.str().find("guest profile: 21 instructions"), std::string::npos) << table.str();
    // The 33.33% is outer's 7 of 21 instructions. The column widths are part of the searched text,
    // so a change of the table's layout fails here too.
    EXPECT_NE(table.str().find("           7  33.33%          21 100.00%          1  outer\n"),
              std::string::npos)
        << table.str();
    std::ostringstream folded;
    writeFoldedStacks(profiler.profile(), folded);
    EXPECT_NE(folded.str().find("outer;callback (service);inner;leaf 3\n"), std::string::npos)
        << folded.str();
}

} // namespace
} // namespace panelsim
