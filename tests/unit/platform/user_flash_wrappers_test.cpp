// The typed user-flash and LCD-idle wrappers: each reaches its bound slot with its arguments
// and hands back its result; a zero slot answers "not supported".
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform/hmi_init.h"
#include "platform/user_flash.h"

namespace {

using fake::Call;
using fake::FakePlatform;
using platform::TableWord;

std::uint64_t word(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// Stand-ins for the platform's entries: each records its call and answers a marker result.
int32_t erase(uint32_t sector) {
    FakePlatform::current().record("erase", {sector});
    return 11;
}
int32_t read(uint32_t offset, void* buffer, uint32_t length) {
    FakePlatform::current().record("read", {offset, word(buffer), length});
    return 12;
}
int32_t write(uint32_t offset, const void* data, uint32_t length) {
    FakePlatform::current().record("write", {offset, word(data), length});
    return 13;
}
int32_t readEx(uint32_t offset, void* buffer, uint32_t length) {
    FakePlatform::current().record("readEx", {offset, word(buffer), length});
    return 14;
}
int32_t writeEx(uint32_t offset, const void* data, uint32_t length) {
    FakePlatform::current().record("writeEx", {offset, word(data), length});
    return 15;
}
void idleProc(uint32_t) {}
int32_t idleSet(HmiLcdIdleProc proc, uint32_t seconds) {
    FakePlatform::current().record("idle", {reinterpret_cast<std::uintptr_t>(proc), seconds});
    return 16;
}

template <class Fn>
TableWord asWord(Fn fn) {
    return reinterpret_cast<TableWord>(fn);
}

TEST(UserFlashWrappers, EachReachesItsSlotWithItsArgumentsAndResult) {
    FakePlatform fp;
    fp.setWord(74, asWord(&erase));
    fp.setWord(75, asWord(&read));
    fp.setWord(76, asWord(&write));
    fp.setWord(78, asWord(&readEx));
    fp.setWord(79, asWord(&writeEx));
    fp.setWord(91, asWord(&idleSet));
    hmi_Init(1);
    fp.calls.clear();
    char buffer[8] = {};
    EXPECT_EQ(hmi_FlashErase(3), 11);
    EXPECT_EQ(hmi_FlashRead(0x10, buffer, 8), 12);
    EXPECT_EQ(hmi_FlashWrite(0x20, buffer, 4), 13);
    EXPECT_EQ(hmi_FlashReadEx(0x30, nullptr, 2), 14);
    EXPECT_EQ(hmi_FlashWriteEx(0x41, buffer, 3), 15);
    EXPECT_EQ(hmi_LCDIdleSet(idleProc, 90), 16);
    const std::uint64_t b = word(buffer);
    const std::vector<Call> expected = {
        {"erase", {3}},
        {"read", {0x10, b, 8}},
        {"write", {0x20, b, 4}},
        {"readEx", {0x30, 0, 2}},
        {"writeEx", {0x41, b, 3}},
        {"idle", {reinterpret_cast<std::uintptr_t>(&idleProc), 90}},
    };
    EXPECT_EQ(fp.calls, expected);
}

TEST(UserFlashWrappers, AZeroSlotAnswersNotSupported) {
    FakePlatform fp;
    for (unsigned s : {74u, 75u, 76u, 78u, 79u, 91u}) {
        fp.setWord(s, 0);
    }
    hmi_Init(1);
    char buffer[4] = {};
    EXPECT_EQ(hmi_FlashErase(0), HMI_FLASH_ERR_UNSUPPORTED);
    EXPECT_EQ(hmi_FlashRead(0, buffer, 4), HMI_FLASH_ERR_UNSUPPORTED);
    EXPECT_EQ(hmi_FlashWrite(0, buffer, 4), HMI_FLASH_ERR_UNSUPPORTED);
    EXPECT_EQ(hmi_FlashReadEx(0, buffer, 4), HMI_FLASH_ERR_UNSUPPORTED);
    EXPECT_EQ(hmi_FlashWriteEx(0, buffer, 4), HMI_FLASH_ERR_UNSUPPORTED);
    EXPECT_EQ(hmi_LCDIdleSet(idleProc, 0), HMI_FLASH_ERR_UNSUPPORTED);
}

} // namespace
