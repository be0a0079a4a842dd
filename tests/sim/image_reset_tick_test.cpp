// SysTick during the real image's reset routine: the routine masks interrupts while the data
// regions hold garbage, so a tick raised at any of its instructions waits, runs once the data
// are set up and start-up goes on to the golden screen; without the mask a tick in the copy
// jumps through garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "sim/board/board.h"
#include "sim/board/thumb_blocks.h"
#include "sim/simulation/simulation.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

constexpr std::uint16_t kCpsid = 0xB672;

struct Instruction {
    GuestAddress address;
    std::uint16_t hw1;
    std::uint16_t hw2; // 0 for a 16-bit instruction
};

// The reset routine's instructions from its entry to its return (the literal pool after the
// return is left out).
std::vector<Instruction> resetRoutine(Board& board) {
    std::vector<Instruction> code;
    GuestAddress at = board.symbols().at("ResetISR").address;
    for (int guard = 0; guard < 200; ++guard) {
        const std::uint16_t hw1 = board.read16(at);
        const bool wide = isWideThumbHalfword(hw1);
        code.push_back({at, hw1, wide ? board.read16(at + 2) : std::uint16_t{0}});
        at += wide ? 4 : 2;
        if ((hw1 & 0xFF00u) == 0xBD00u) { // pop {..., pc}
            return code;
        }
    }
    ADD_FAILURE() << "no return found in ResetISR";
    return code;
}

std::unique_ptr<Simulation> makeSimulation(const std::string& elf, std::uint32_t seed,
                                           std::uint32_t tickMicroseconds = 10'000) {
    SimulationConfig config;
    config.elf = elf;
    config.ramSeed = seed;
    config.tickMicroseconds = tickMicroseconds;
    config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
    return std::make_unique<Simulation>(std::move(config));
}

// Stops the boot at main's entry (thrown from a probe; the board passes it through).
struct AtMain {
    std::uint32_t ticksCounted;
    std::uint64_t ticksDelivered;
};

void stopAtMain(Simulation& sim) {
    Board& board = sim.board();
    const GuestAddress count = board.symbol("g_TimerTicksCount");
    board.onExecute(board.symbols().at("main").address, [&board, count] {
        throw AtMain{board.read32(count), board.ticksDelivered()};
    });
}

// The patched copy of the image without the mask: the PRIMASK save, the cpsid and the restore
// become nops of the same size, so every other address stays.
std::string imageWithoutTheMask() {
    auto board = Board::fromElf(simtest::imagePath());
    std::vector<std::uint8_t> elf = simtest::readFile(simtest::imagePath());
    auto rd16 = [&](std::size_t o) { return static_cast<std::uint32_t>(elf[o] | elf[o + 1] << 8); };
    auto rd32 = [&](std::size_t o) { return rd16(o) | rd16(o + 2) << 16; };
    // The file offset of a code address, from the program headers.
    auto offsetOf = [&](GuestAddress a) -> std::size_t {
        const std::uint32_t phoff = rd32(0x1C);
        for (std::uint32_t i = 0; i < rd16(0x2C); ++i) {
            const std::size_t ph = phoff + i * rd16(0x2A);
            const std::uint32_t offset = rd32(ph + 4), vaddr = rd32(ph + 8), size = rd32(ph + 16);
            if (a >= vaddr && a < vaddr + size) {
                return offset + (a - vaddr);
            }
        }
        throw std::runtime_error("address not in the file");
    };
    int patched = 0;
    for (const Instruction& in : resetRoutine(*board)) {
        const bool mrsPrimask = in.hw1 == 0xF3EF && (in.hw2 & 0xF0FFu) == 0x8010u;
        const bool msrPrimask = (in.hw1 & 0xFFF0u) == 0xF380u && in.hw2 == 0x8810u;
        const std::size_t bytes = in.hw1 == kCpsid ? 2 : (mrsPrimask || msrPrimask) ? 4 : 0;
        for (std::size_t k = 0; k < bytes; k += 2) {
            const std::size_t o = offsetOf(in.address + static_cast<GuestAddress>(k));
            elf[o] = 0x00;
            elf[o + 1] = 0xBF; // nop
        }
        patched += bytes != 0 ? 1 : 0;
    }
    EXPECT_EQ(patched, 3) << "the reset routine's PRIMASK save, mask and restore";
    const std::string path = simtest::scratchDirectory("unmasked") + "/panel_app.elf";
    simtest::writeFile(path, elf);
    return path;
}

class ResetTick : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks({"ResetISR", "main", "g_TimerTicksCount"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        const std::string golden = simtest::goldenPath("frame1.png");
        std::string error;
        ASSERT_TRUE(readPng(golden, expected, &error)) << error;
    }

    int differingPixels(const FrameBuffer& screen) const {
        int n = 0;
        for (int y = 0; y < FrameBuffer::kHeight; ++y) {
            for (int x = 0; x < FrameBuffer::kWidth; ++x) {
                n += screen.at(x, y) != expected.at(x, y) ? 1 : 0;
            }
        }
        return n;
    }

    FrameBuffer expected;
};

constexpr std::uint32_t kSeeds[] = {Board::kDefaultRamSeed, 1, 0x9E3779B9u, 0xDEADBEEFu};

TEST_F(ResetTick, ATickAtAnyInstructionOfTheMaskedRoutineWaitsAndStartUpGoesOn) {
    auto probe = makeSimulation(simtest::imagePath(), Board::kDefaultRamSeed);
    const std::vector<Instruction> code = resetRoutine(probe->board());
    ASSERT_GT(code.size(), 10u);
    ASSERT_EQ(code[1].hw1, kCpsid) << "the routine masks as its second instruction";
    // How often each instruction runs (the loops), from one plain boot.
    std::vector<std::uint64_t> runs(code.size());
    for (std::size_t i = 0; i < code.size(); ++i) {
        probe->board().onExecute(code[i].address, [&runs, i] { ++runs[i]; });
    }
    probe->boot();
    const GuestAddress mainCall = code[code.size() - 2].address; // bl main

    int cases = 0;
    for (const std::uint32_t seed : kSeeds) {
        // From the push after cpsid to the return: every instruction, and in the loops its
        // first, second, middle and last turn. Before cpsid has run the tick is not masked (see
        // the next test).
        for (std::size_t i = 2; i < code.size(); ++i) {
            const std::set<std::uint64_t> turns{1, std::min<std::uint64_t>(2, runs[i]),
                                                (runs[i] + 1) / 2, runs[i]};
            for (const std::uint64_t turn : turns) {
                auto sim = makeSimulation(simtest::imagePath(), seed);
                Board& board = sim->board();
                std::uint64_t hits = 0;
                board.onExecute(code[i].address, [&] {
                    if (++hits == turn) {
                        board.raiseTick();
                    }
                });
                std::optional<std::uint32_t> atMain;
                const GuestAddress count = board.symbol("g_TimerTicksCount");
                board.onExecute(board.symbols().at("main").address, [&] {
                    if (!atMain) {
                        atMain = board.read32(count);
                    }
                });
                const std::string where = "seed " + std::to_string(seed) + ", " +
                                          board.symbols().describe(code[i].address) + " turn " +
                                          std::to_string(turn);
                try {
                    sim->boot();
                } catch (const GuestCrash& e) {
                    ADD_FAILURE() << where << ": " << e.what();
                    continue;
                }
                ASSERT_TRUE(atMain.has_value()) << where;
                // Raised up to bl main, the tick is counted on cleared data before main; raised
                // at the return, after main.
                EXPECT_EQ(*atMain, code[i].address <= mainCall ? 1u : 0u) << where;
                sim->runUntil(sim->now() + 1);
                EXPECT_EQ(differingPixels(sim->screen()), 0) << where;
                ++cases;
            }
        }
    }
    EXPECT_GT(cases, 150);
}

TEST_F(ResetTick, ATickAtEveryExecutedInstructionWaitsForTheUnmask) {
    // The instructions the routine runs until main, counted as they run (each loop turn on its
    // own). Every seventh of them, a stride prime to the length of a loop turn, so that it
    // steps through every position of both loops; on two seeds; the board alone, stopped at
    // main's entry.
    auto runToMain = [](std::uint32_t seed, std::uint64_t n) {
        auto board = Board::fromElf(simtest::imagePath(), seed);
        board->setTickPeriod(0);
        std::uint64_t executed = 0;
        for (const Instruction& in : resetRoutine(*board)) {
            board->onExecute(in.address, [&executed, n, b = board.get()] {
                if (++executed == n) {
                    b->raiseTick();
                }
            });
        }
        const GuestAddress count = board->symbol("g_TimerTicksCount");
        Board* b = board.get();
        board->onExecute(board->symbols().at("main").address, [b, count] {
            throw AtMain{b->read32(count), b->ticksDelivered()};
        });
        try {
            board->runReset();
        } catch (const AtMain& at) {
            return std::make_pair(at, executed);
        }
        throw std::runtime_error("main not reached");
    };
    const std::uint64_t total = runToMain(Board::kDefaultRamSeed, 0).second;
    ASSERT_GT(total, 3000u);
    for (const std::uint32_t seed : {Board::kDefaultRamSeed, 0xDEADBEEFu}) {
        // From the third instruction on: cpsid has run.
        for (std::uint64_t n = 3; n <= total; n += 7) {
            const std::string where =
                "seed " + std::to_string(seed) + ", instruction " + std::to_string(n);
            try {
                const AtMain at = runToMain(seed, n).first;
                ASSERT_EQ(at.ticksDelivered, 1u) << where;
                ASSERT_EQ(at.ticksCounted, 1u) << where;
            } catch (const GuestCrash& e) {
                FAIL() << where << ": " << e.what();
            }
        }
    }
}

TEST_F(ResetTick, ATickBeforeTheMaskTakesEffectRunsOnGarbage) {
    // The two boundaries before cpsid has run (the entry, and after the PRIMASK read) are
    // outside any mask the routine can set: a tick there runs the handler on stale memory,
    // which jumps through a garbage slot whenever the stale count ends in 9. A tick there is
    // as unsafe as one just before the platform's call.
    int faults = 0;
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        for (const int boundary : {0, 1}) {
            auto sim = makeSimulation(simtest::imagePath(), seed);
            Board& board = sim->board();
            const std::vector<Instruction> code = resetRoutine(board);
            bool raised = false;
            board.onExecute(code[static_cast<std::size_t>(boundary)].address, [&] {
                if (!raised) {
                    raised = true;
                    board.raiseTick();
                }
            });
            stopAtMain(*sim);
            try {
                sim->boot();
            } catch (const GuestCrash&) {
                ++faults;
            } catch (const AtMain& at) {
                EXPECT_EQ(at.ticksCounted, 0u) << "cleared after the tick";
            }
        }
    }
    EXPECT_GT(faults, 0);
}

TEST_F(ResetTick, DenseTicksDuringTheRoutineMergeIntoOneTakenAtTheUnmask) {
    // A 1 us period lets about 80 ticks fall due while the routine copies and clears.
    for (const std::uint32_t seed : kSeeds) {
        auto sim = makeSimulation(simtest::imagePath(), seed, 1);
        stopAtMain(*sim);
        try {
            sim->boot();
            ADD_FAILURE() << "main not reached";
        } catch (const AtMain& at) {
            EXPECT_EQ(at.ticksDelivered, 1u) << "seed " << seed;
            EXPECT_EQ(at.ticksCounted, 1u) << "seed " << seed;
        }
        EXPECT_GT(sim->board().stats().ticksDropped, 50u);
    }
}

TEST_F(ResetTick, WithoutTheMaskATickDuringTheCopyJumpsThroughGarbage) {
    const std::string unmasked = imageWithoutTheMask();
    for (const std::uint32_t seed : kSeeds) {
        // Dense ticks, as in the test before.
        auto sim = makeSimulation(unmasked, seed, 1);
        stopAtMain(*sim);
        try {
            sim->boot();
            ADD_FAILURE() << "main not reached";
        } catch (const GuestCrash& e) {
            const FaultReport& r = e.report();
            EXPECT_NE(std::find(r.callStack.begin(), r.callStack.end(), "SysTickIntHandler"),
                      r.callStack.end())
                << e.what();
        } catch (const AtMain&) {
            ADD_FAILURE() << "seed " << seed << ": no fault without the mask";
        }
    }
    // One tick raised in the copy loop, where the queue-add slot is still garbage.
    int faults = 0;
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        auto sim = makeSimulation(unmasked, seed);
        Board& board = sim->board();
        const std::vector<Instruction> code = resetRoutine(board);
        const auto copy = std::find_if(code.begin(), code.end(), [](const Instruction& in) {
            return (in.hw1 & 0xFFF0u) == 0xF840u; // str.w r3, [r1], #4
        });
        ASSERT_NE(copy, code.end());
        int hits = 0;
        board.onExecute(copy->address, [&] {
            if (++hits == 10) {
                board.raiseTick();
            }
        });
        stopAtMain(*sim);
        try {
            sim->boot();
        } catch (const GuestCrash&) {
            ++faults;
        } catch (const AtMain&) {
        }
    }
    EXPECT_GT(faults, 0);
}

} // namespace
} // namespace panelsim
