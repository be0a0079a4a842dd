// Guest calls: arguments, the calling convention, served entries and nesting, and the
// instruction counts that drive the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "sim/board/thumb_blocks.h"

using namespace panelsim;
using board_test::loadedBoard;

TEST(BoardCall, PassesRegisterAndStackArguments) {
    auto board = loadedBoard();
    EXPECT_EQ(board->call(board->symbol("add6"), {1, 2, 3, 4, 50, 600}), 660u);
    EXPECT_EQ(board->callDepth(), 0);
}

TEST(BoardCall, ReturnsWithCalleeSavedRegistersAndStackIntact) {
    auto board = loadedBoard();
    EXPECT_EQ(board->call(board->symbol("busy_callee"), {}), 11u);
    EXPECT_EQ(board->reg(13), memory_map::kPlatformStackEnd);
    EXPECT_GT(board->stats().peakStackBytes, 9u * 4 - 1); // nine registers were pushed
}

TEST(BoardCall, CallingConventionBreachesAreReported) {
    for (const char* name : {"bad_sp", "bad_r4"}) {
        auto board = loadedBoard();
        try {
            board->call(board->symbol(name), {});
            ADD_FAILURE() << name << " returned normally";
        } catch (const GuestCrash& e) {
            EXPECT_EQ(e.report().kind, FaultKind::CallingConvention) << name;
            EXPECT_NE(e.report().message.find(name), std::string::npos) << e.report().message;
        }
    }
}

TEST(BoardCall, ServedEntrySeesArgumentsAndReturnsItsResult) {
    auto board = loadedBoard();
    std::uint32_t seen = 0;
    const GuestAddress entry = board->serve("twice", [&](ServiceCall& c) {
        seen = c.r[0];
        return c.r[0] * 2;
    });
    EXPECT_EQ(board->call(board->symbol("call_entry"), {entry, 21}), 43u);
    EXPECT_EQ(seen, 21u);
    EXPECT_EQ(board->stats().servedCallCounts.at("twice"), 1u);
}

TEST(BoardCall, NestedCallsFromAServedEntryKeepTheOuterState) {
    auto board = loadedBoard();
    const GuestAddress add6 = board->symbol("add6");
    const GuestAddress callEntry = board->symbol("call_entry");
    int deepest = 0;
    // Two levels of nesting: service -> guest -> service -> guest.
    GuestAddress inner = board->serve("inner", [&](ServiceCall& c) {
        deepest = std::max(deepest, board->callDepth());
        return board->call(add6, {c.r[0], 1, 1, 1, 1, 1});
    });
    const GuestAddress outer = board->serve("outer", [&](ServiceCall& c) {
        const std::uint32_t spun = board->call(board->symbol("spin"), {10}); // 30
        return board->call(callEntry, {inner, c.r[0] + spun});
    });
    // call_entry(outer, 5): outer(5) = call_entry(inner, 35) = add6(35,1,1,1,1,1) + 1 = 41;
    // then the outer call_entry adds one.
    EXPECT_EQ(board->call(callEntry, {outer, 5}), 42u);
    EXPECT_EQ(deepest, 2); // inside the inner service: call_entry, then call_entry again
    EXPECT_EQ(board->callDepth(), 0);
    EXPECT_EQ(board->reg(13), memory_map::kPlatformStackEnd);
}

TEST(BoardCall, InstructionCountsAreExactAndDeterministic) {
    // spin(n): 1 setup + 3 per turn + 2 to return; 32-bit add.w counts as one instruction.
    for (std::uint32_t n : {1u, 10u, 1000u}) {
        auto board = loadedBoard();
        const std::uint64_t before = board->instructions();
        EXPECT_EQ(board->call(board->symbol("spin"), {n}), 3 * n);
        // The return trampoline is not executed; the count is the routine's own.
        EXPECT_EQ(board->instructions() - before, 1 + 3 * std::uint64_t{n} + 2) << n;
        EXPECT_EQ(board->clock().cycles(), board->instructions());
    }
    auto a = loadedBoard();
    auto b = loadedBoard();
    for (auto* board : {a.get(), b.get()}) {
        board->setTickPeriod(50);
        board->runReset();
        board->call(board->symbol("it_sum"), {5000});
    }
    EXPECT_EQ(a->instructions(), b->instructions());
    EXPECT_EQ(a->ticksDelivered(), b->ticksDelivered());
    EXPECT_EQ(a->read32(a->symbol("tick_count")), b->read32(b->symbol("tick_count")));
}

TEST(BoardCall, StatsCountCallsAndInstructionsPerEntry) {
    auto board = loadedBoard();
    board->call(board->symbol("spin"), {100});
    board->call(board->symbol("spin"), {10});
    const BoardStats s = board->stats();
    const GuestCallStats& spin = s.guestCalls.at("spin");
    EXPECT_EQ(spin.calls, 2u);
    EXPECT_EQ(spin.instructions, 303u + 33u);
    EXPECT_EQ(spin.maxInstructions, 303u);
    EXPECT_GT(s.instructionsPerWallSecond, 0.0);
}

TEST(ThumbDecode, WidthFollowsTheFirstHalfwordsTopBits) {
    struct Case {
        std::uint16_t first;
        bool wide;
    };
    const Case cases[] = {
        {0x4770, false}, // bx lr
        {0xE7FE, false}, // b . (0b11100: the last 16-bit pattern)
        {0xE92D, true},  // push.w (0b11101)
        {0xF000, true},  // bl, first half (0b11110)
        {0xF8D0, true},  // ldr.w (0b11111)
        {0xDE00, false}, // udf
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWideThumbHalfword(c.first), c.wide) << std::hex << c.first;
    }
    // movs r0,#1 | ldr.w r0,[r0] | bx lr: three instructions in eight bytes.
    const std::uint8_t block[] = {0x01, 0x20, 0xD0, 0xF8, 0x00, 0x00, 0x70, 0x47};
    EXPECT_EQ(countThumbInstructions(block), 3u);
}

// The Thumb state is checked only after a block whose last instruction may leave it: a miss
// here lets a branch to an even address run on as ARM code unreported.
TEST(ThumbDecode, OnlyPlainBranchesKeepTheNextBlockInThumbState) {
    struct Case {
        std::vector<std::uint8_t> last; // the block's last instruction, after a movs r0,#1
        bool mayLeave;
        const char* what;
    };
    const Case cases[] = {
        {{0xFE, 0xE7}, false, "b ."},
        {{0xFD, 0xD0}, false, "beq"},
        {{0x08, 0xB1}, false, "cbz r0"},
        {{0x08, 0xB9}, false, "cbnz r0"},
        {{0x00, 0xF0, 0x00, 0xF8}, false, "bl"},
        {{0x00, 0xF0, 0x00, 0xB8}, false, "b.w"},
        {{0x00, 0xF0, 0x00, 0x80}, false, "beq.w"},
        {{0x70, 0x47}, true, "bx lr"},
        {{0x98, 0x47}, true, "blx r3"},
        {{0x10, 0xBD}, true, "pop {r4, pc}"},
        {{0x5D, 0xF8, 0x04, 0xFB}, true, "ldr.w pc, [sp], #4"},
        {{0xBD, 0xE8, 0x10, 0x80}, true, "pop.w {r4, pc}"},
        {{0x00, 0xF0, 0x00, 0xE8}, true, "blx with an immediate"},
        {{0xEF, 0xF3, 0x10, 0x80}, true, "mrs (b<c>.w's condition 14 is no branch)"},
        {{0x00, 0xDF}, true, "svc"},
        {{0x62, 0xB6}, true, "cpsie i (a block the engine ended for another reason)"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> block = {0x01, 0x20};
        block.insert(block.end(), c.last.begin(), c.last.end());
        EXPECT_EQ(decodeThumbBlock(block).mayLeaveThumb, c.mayLeave) << c.what;
        EXPECT_EQ(decodeThumbBlock(block).instructions, 2u) << c.what;
    }
    EXPECT_TRUE(decodeThumbBlock({}).mayLeaveThumb);
}

TEST(BoardCall, TranslationsFlushedAtAnyDepthLeaveEveryLevelRunning) {
    for (int depth : {1, 2, 3}) {
        auto board = loadedBoard();
        const GuestAddress callEntry = board->symbol("call_entry");
        const GuestAddress spin = board->symbol("spin");
        GuestAddress nest = 0;
        // call_entry(nest, n): nest(n) calls call_entry(nest, n + 1) until the depth is
        // reached, where the cache goes and new code is translated before every level returns.
        nest = board->serve("nest", [&](ServiceCall& c) -> std::uint32_t {
            if (board->callDepth() < depth) {
                const std::uint32_t inner = board->call(callEntry, {nest, c.r[0] + 1});
                board->flushTranslations();
                return inner + board->call(spin, {2}); // + 6
            }
            board->flushTranslations();
            return c.r[0] + board->call(board->symbol("busy_callee"), {}); // + 11
        });
        // Each call_entry level adds one; each level above the deepest adds 6.
        const std::uint32_t expected =
            static_cast<std::uint32_t>((depth - 1) + 11 + depth + 6 * (depth - 1));
        EXPECT_EQ(board->call(callEntry, {nest, 0}), expected) << depth;
        EXPECT_EQ(board->callDepth(), 0);
        EXPECT_EQ(board->call(spin, {3}), 9u);
    }
}

TEST(BoardCall, RepeatedCallsReuseTheirTranslations) {
    auto board = loadedBoard();
    const GuestAddress callEntry = board->symbol("call_entry");
    const GuestAddress noop = board->serve("noop", [](ServiceCall&) { return 0u; });
    const GuestAddress add6 = board->symbol("add6");
    for (int i = 0; i < 10; ++i) { // warm up: everything these calls run is translated
        board->call(callEntry, {noop, 0});
        board->call(add6, {1, 2, 3, 4, 5, 6});
    }
    const std::uint64_t before = board->stats().blockLinksMade;
    for (int i = 0; i < 1000; ++i) {
        board->call(callEntry, {noop, 0});
        board->call(add6, {1, 2, 3, 4, 5, 6});
    }
    EXPECT_EQ(board->stats().blockLinksMade - before, 0u);
}
