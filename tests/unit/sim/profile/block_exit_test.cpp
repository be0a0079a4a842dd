/*
 * Feeds hand-encoded Thumb blocks to classifyBlockExit and checks the kind of exit it reports,
 * where the last instruction starts and where control can go next. The halfwords of a table row
 * become little-endian bytes, the block is placed at 0x1000, and the result is compared field by
 * field. A second test passes blocks that hold no complete instruction, which must still yield a
 * kind.
 */
#include "sim/profile/block_exit.h"

#include <gtest/gtest.h>

#include <vector>

namespace panelsim {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<std::uint16_t> halfwords) {
    std::vector<std::uint8_t> out;
    for (std::uint16_t h : halfwords) {
        out.push_back(static_cast<std::uint8_t>(h));
        out.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return out;
}

TEST(BlockExit, LastInstructionDecidesTheKindAndTheTargets) {
    using K = BlockExit::Kind;
    struct Case {
        const char* what;
        std::initializer_list<std::uint16_t> code; // at 0x1000
        K kind;
        GuestAddress last;
        GuestAddress taken;
    };
    // Thumb branch offsets count from the instruction's address plus 4. In 0xD1F6 the low byte is
    // -10 halfwords, so the target is 0x1004 - 20 = 0x0FF0. In 0xBB09 bit 9 adds 64 to the 2 from
    // bits 7 to 3, giving 0x1004 + 66 = 0x1046.
    const Case cases[] = {
        {"bl", {0x2000, 0xF000, 0xF800}, K::Call, 0x1002, 0},
        {"blx r3", {0x4798}, K::Call, 0x1000, 0},
        {"beq forward", {0xD002}, K::ConditionalBranch, 0x1000, 0x1008},
        {"bne backward", {0xD1F6}, K::ConditionalBranch, 0x1000, 0x0FF0},
        {"cbz", {0xB130}, K::ConditionalBranch, 0x1000, 0x1010},
        {"cbnz with the high offset bit", {0xBB09}, K::ConditionalBranch, 0x1000, 0x1046},
        {"beq.w after a wide instruction",
         {0xF04F, 0x0000, 0xF000, 0x8080},
         K::ConditionalBranch,
         0x1004,
         0x1108},
        {"bne.w backward", {0xF47F, 0xAFF8}, K::ConditionalBranch, 0x1000, 0x0FF4},
        {"b.w", {0xF000, 0xB800}, K::Other, 0x1000, 0},
        {"b", {0xE7FE}, K::Other, 0x1000, 0},
        {"bx lr", {0x4770}, K::Other, 0x1000, 0},
        {"udf is no branch", {0xDE00}, K::Other, 0x1000, 0},
        {"svc is no branch", {0xDF00}, K::Other, 0x1000, 0},
    };
    for (const Case& c : cases) {
        const auto code = bytes(c.code);
        const BlockExit exit = classifyBlockExit(0x1000, code);
        EXPECT_EQ(exit.kind, c.kind) << c.what;
        EXPECT_EQ(exit.last, c.last) << c.what;
        EXPECT_EQ(exit.fallthrough, 0x1000 + code.size()) << c.what;
        // The 0 given as target in the other rows is not compared.
        if (c.kind == K::ConditionalBranch) {
            EXPECT_EQ(exit.taken, c.taken) << c.what;
        }
    }
}

TEST(BlockExit, EmptyOrCutBlocksAreOther) {
    EXPECT_EQ(classifyBlockExit(0x1000, {}).kind, BlockExit::Kind::Other);
    const auto cutWide = bytes({0xF000}); // the first half of a bl
    EXPECT_EQ(classifyBlockExit(0x1000, cutWide).kind, BlockExit::Kind::Other);
}

} // namespace
} // namespace panelsim
