// Decoding the exclusive loads and stores: the encodings the assembler gives, and their near
// neighbours that are something else.
#include <gtest/gtest.h>

#include "sim/board/thumb_exclusives.h"

using namespace panelsim;

TEST(ThumbExclusives, DecodesEveryWidthAndTheStatusRegister) {
    struct Case {
        const char* text;
        std::uint16_t hw1, hw2;
        bool exclusive, store;
        unsigned status;
    };
    const Case cases[] = {
        {"ldrex r1, [r2]", 0xE852, 0x1F00, true, false, 0},
        {"ldrexb r0, [r0]", 0xE8D0, 0x0F4F, true, false, 0},
        {"ldrexh r3, [r4]", 0xE8D4, 0x3F5F, true, false, 0},
        {"strex r5, r1, [r2]", 0xE842, 0x1500, true, true, 5},
        {"strexb r3, r1, [r2]", 0xE8C2, 0x1F43, true, true, 3},
        {"strexh r7, r1, [r2]", 0xE8C2, 0x1F57, true, true, 7},
        {"tbb [r0, r1]", 0xE8D0, 0xF001, false, false, 0},
        {"tbh [r0, r1, lsl #1]", 0xE8D0, 0xF011, false, false, 0},
        {"strd r8, r9, [r4, #12]", 0xE9C4, 0x8903, false, false, 0},
        {"ldmia.w sp!, {r3, pc}", 0xE8BD, 0x8008, false, false, 0},
    };
    for (const Case& c : cases) {
        ExclusiveInstruction e{0, false, 0};
        ASSERT_EQ(decodeExclusive(c.hw1, c.hw2, e), c.exclusive) << c.text;
        if (c.exclusive) {
            EXPECT_EQ(e.store, c.store) << c.text;
            EXPECT_EQ(e.statusRegister, c.status) << c.text;
        }
    }
}

TEST(ThumbExclusives, FoundAtEveryHalfwordPosition) {
    // nop; strexb r3, r1, [r2]; ldrexb r0, [r0]: found wherever they start
    const std::uint8_t code[] = {0x00, 0xBF, 0xC2, 0xE8, 0x43, 0x1F, 0xD0, 0xE8, 0x4F, 0x0F};
    const auto found = findExclusives(code, 0x1000);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].address, 0x1002u);
    EXPECT_TRUE(found[0].store);
    EXPECT_EQ(found[1].address, 0x1006u);
    EXPECT_FALSE(found[1].store);
}
