// The counter's store: the newest whole copy wins, saves go to the other copy, a copy that
// does not read back whole is passed over, and a failed save keeps what was saved.
#include <gtest/gtest.h>

#include <cstring>

#include "examples/flash/counter/settings_store.h"
#include "fake_platform.h"
#include "platform/hmi_init.h"
#include "platform/user_flash.h"
#include "sim/resident/user_flash.h"

namespace {

using flash_counter::Settings;
using flash_counter::SettingsStore;

// The panel's user flash, as panelsim serves it, behind the fake table's flash slots.
struct Flash {
    panelsim::VirtualClock clock;
    panelsim::MemoryFlashStore store;
    panelsim::UserFlash flash{store, clock};
    int32_t eraseResult = 0; // forced answer of erase, when not 0
};
Flash* g_flash = nullptr;

int32_t erase(uint32_t sector) {
    return g_flash->eraseResult != 0 ? g_flash->eraseResult : g_flash->flash.erase(sector);
}
int32_t read(uint32_t offset, void* buffer, uint32_t length) {
    if (const int32_t bad = panelsim::UserFlash::checkRange(offset, length); bad != 0) {
        return bad;
    }
    std::memcpy(buffer, g_flash->flash.bytes().data() + offset, length);
    return 0;
}
int32_t write(uint32_t offset, const void* data, uint32_t length) {
    return g_flash->flash.write(offset, {static_cast<const std::uint8_t*>(data), length});
}

class StoreTest : public ::testing::Test {
  protected:
    StoreTest() {
        g_flash = &flash;
        platform.setWord(74, reinterpret_cast<platform::TableWord>(&erase));
        platform.setWord(75, reinterpret_cast<platform::TableWord>(&read));
        platform.setWord(76, reinterpret_cast<platform::TableWord>(&write));
        hmi_Init(1);
    }
    ~StoreTest() override { g_flash = nullptr; }

    static Settings loaded() {
        SettingsStore s;
        EXPECT_TRUE(s.load());
        return s.settings();
    }
    void flipBit(uint32_t offset) {
        std::vector<std::uint8_t> bytes(flash.flash.bytes().begin(), flash.flash.bytes().end());
        bytes[offset] ^= 0x10;
        flash.flash.replace(bytes);
    }

    fake::FakePlatform platform;
    Flash flash;
};

TEST(Crc32, TheCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(flash_counter::crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
}

TEST_F(StoreTest, ANewFlashHoldsNothingAndSavesAlternateBetweenTheCopies) {
    SettingsStore store;
    EXPECT_FALSE(store.load());
    EXPECT_EQ(store.copy(), flash_counter::kNoCopy);
    for (uint32_t n = 1; n <= 4; ++n) {
        ASSERT_EQ(store.save({n % 3, n}), 0);
        EXPECT_EQ(store.copy(), static_cast<int32_t>((n - 1) % 2)) << n;
        EXPECT_EQ(store.sequence(), n);
        const Settings back = loaded();
        EXPECT_EQ(back.counter, n);
        EXPECT_EQ(back.setting, n % 3);
    }
}

TEST_F(StoreTest, ACopyThatIsNotWholeIsPassedOver) {
    SettingsStore store;
    ASSERT_EQ(store.save({1, 10}), 0);         // copy 0
    ASSERT_EQ(store.save({2, 11}), 0);         // copy 1, the newest
    flipBit(HMI_USER_FLASH_SECTOR_BYTES + 12); // a bit of its counter
    EXPECT_EQ(loaded().counter, 10u);
    // A store that starts from there saves over the damaged copy, never over the good one.
    SettingsStore next;
    ASSERT_TRUE(next.load());
    ASSERT_EQ(next.save({3, 12}), 0);
    EXPECT_EQ(next.copy(), 1);
    EXPECT_EQ(loaded().counter, 12u);
}

TEST_F(StoreTest, AFailedSaveKeepsWhatWasSaved) {
    SettingsStore store;
    ASSERT_EQ(store.save({1, 5}), 0);
    flash.eraseResult = HMI_FLASH_ERR_RANGE;
    EXPECT_EQ(store.save({2, 6}), HMI_FLASH_ERR_RANGE);
    EXPECT_EQ(store.settings().counter, 5u);
    EXPECT_EQ(store.copy(), 0);
    flash.eraseResult = 0;
    EXPECT_EQ(loaded().counter, 5u);
}

} // namespace
