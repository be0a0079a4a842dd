// The user flash: NOR rules, the time operations take, what a power cut leaves, and the
// entries as the image reaches them through the service table.
#include <algorithm>
#include <bit>
#include <numeric>

#include "resident_fixture.h"
#include "sim/base/state_stream.h"
#include "sim/resident/lcd_idle.h"
#include "sim/resident/user_flash.h"

namespace fake {
namespace {

using panelsim::FlashGeometry;
using panelsim::FlashOperation;
using panelsim::MemoryFlashStore;
using panelsim::PowerCut;
using panelsim::UserFlash;
namespace result = panelsim::flash_result;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(seed + 37 * i);
    }
    return v;
}

std::size_t bitsSet(std::span<const std::uint8_t> bytes) {
    std::size_t n = 0;
    for (const auto b : bytes) {
        n += static_cast<std::size_t>(std::popcount(unsigned{b}));
    }
    return n;
}

class FlashModel : public ::testing::Test {
  protected:
    std::vector<std::uint8_t> at(std::uint32_t offset, std::size_t n) const {
        const auto b = flash.bytes().subspan(offset, n);
        return {b.begin(), b.end()};
    }

    panelsim::VirtualClock clock;
    MemoryFlashStore store;
    UserFlash flash{store, clock};
};

TEST_F(FlashModel, WriteRulesAnswerTheirErrorAndChangeNothing) {
    ASSERT_EQ(flash.write(0x100, std::vector<std::uint8_t>{0x0F, 0xF0, 0x00, 0xFF}), result::kOk);
    const std::vector<std::uint8_t> before(flash.bytes().begin(), flash.bytes().end());
    struct Case {
        const char* what;
        std::uint32_t offset;
        std::vector<std::uint8_t> data;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"past the end", FlashGeometry::kBytes - 4, std::vector<std::uint8_t>(8, 0),
         result::kRange},
        {"offset past the end", FlashGeometry::kBytes + 4, {}, result::kRange},
        {"offset not a word", 0x202, std::vector<std::uint8_t>(4, 0), result::kAlign},
        {"length not whole words", 0x200, std::vector<std::uint8_t>(6, 0), result::kAlign},
        {"across a sector edge", 0x0FFC, std::vector<std::uint8_t>(8, 0), result::kSectorEdge},
        // 0x0F over 0x0F keeps its bits; 0xF0's bits 0-3 are 0 and may stay so; but the 0x00
        // byte cannot give back a 1.
        {"a 0 bit back to 1", 0x100, {0x0F, 0xF0, 0x01, 0xFF}, result::kNotErased},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flash.write(c.offset, c.data), c.expected) << c.what;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), flash.bytes().begin())) << c.what;
    }
    // Programming more 0 bits into a written word is what NOR allows.
    EXPECT_EQ(flash.write(0x100, std::vector<std::uint8_t>{0x0E, 0x00, 0x00, 0x7F}), result::kOk);
    EXPECT_EQ(at(0x100, 4), (std::vector<std::uint8_t>{0x0E, 0x00, 0x00, 0x7F}));
    // A write that ends on the sector's last byte, and one of nothing, are fine.
    EXPECT_EQ(flash.write(0x0FF8, std::vector<std::uint8_t>(8, 0xA5)), result::kOk);
    EXPECT_EQ(flash.write(FlashGeometry::kBytes, {}), result::kOk);
}

TEST_F(FlashModel, RangesThatWrapAroundAreOutOfRange) {
    EXPECT_EQ(UserFlash::checkRange(0xFFFFFFF0u, 0x20), result::kRange);
    EXPECT_EQ(UserFlash::checkRange(0x10, 0xFFFFFFF8u), result::kRange);
    EXPECT_EQ(UserFlash::checkRange(0, FlashGeometry::kBytes), result::kOk);
    EXPECT_EQ(flash.erase(FlashGeometry::kSectors), result::kRange);
    EXPECT_EQ(flash.erase(0xFFFFFFFFu), result::kRange);
    EXPECT_EQ(flash.programmedBytes(FlashGeometry::kBytes, 1), result::kRange);
    EXPECT_EQ(clock.microseconds(), 0u);
    EXPECT_EQ(flash.operationCount(), 0u);
}

TEST_F(FlashModel, WriteExAndsAnyRangeAndCountsWhatDidNotTake) {
    // Across the edge of sectors 0 and 1, unaligned, over partly written bytes.
    ASSERT_EQ(flash.write(0x0FFC, std::vector<std::uint8_t>{0xFF, 0xFF, 0x00, 0xF0}), 0);
    const std::vector<std::uint8_t> data{0x12, 0xFF, 0x0F, 0x0F, 0x34};
    EXPECT_EQ(flash.writeEx(0x0FFD, data), 2); // 0x00 & 0x0F and 0xF0 & 0x0F differ from 0x0F
    EXPECT_EQ(at(0x0FFD, 5), (std::vector<std::uint8_t>{0x12, 0x00, 0x00, 0x0F, 0x34}));
    EXPECT_EQ(flash.programmedBytes(0x0FF0, 0x20), 5);
    EXPECT_EQ(flash.programmedBytes(0x2000, 0x100), 0);
}

TEST_F(FlashModel, OperationsTakeTheirVirtualTimeAndAreLogged) {
    ASSERT_EQ(flash.erase(3), 0);
    EXPECT_EQ(clock.microseconds(), panelsim::kSectorEraseMicroseconds);
    EXPECT_EQ(at(0x3000, 4), (std::vector<std::uint8_t>(4, 0xFF)));
    // Words touched: 0x102..0x109 spans the words at 0x100, 0x104 and 0x108.
    ASSERT_EQ(flash.writeEx(0x102, pattern(8, 1)), 0);
    EXPECT_EQ(clock.microseconds(),
              panelsim::kSectorEraseMicroseconds + 3 * panelsim::kWordProgramMicroseconds);
    ASSERT_EQ(flash.operations().size(), 2u);
    const FlashOperation& w = flash.operations()[1];
    EXPECT_EQ(w.kind, FlashOperation::Kind::Write);
    EXPECT_EQ(w.startMicroseconds, panelsim::kSectorEraseMicroseconds);
    EXPECT_EQ(w.endMicroseconds - w.startMicroseconds, 3 * panelsim::kWordProgramMicroseconds);
    EXPECT_FALSE(w.cut);
    // Refused writes and empty ones take no time.
    const auto t = clock.microseconds();
    EXPECT_EQ(flash.write(0x101, pattern(4, 0)), result::kAlign);
    EXPECT_EQ(flash.writeEx(0x500, {}), 0);
    EXPECT_EQ(clock.microseconds(), t);
}

TEST_F(FlashModel, ACutBeforeAnOperationStartsChangesNothing) {
    clock.advanceMicroseconds(1000);
    flash.setPowerCut(1000);
    EXPECT_THROW(
        {
            try {
                flash.erase(0);
            } catch (const PowerCut& cut) {
                EXPECT_EQ(cut.atMicroseconds, 1000u);
                throw;
            }
        },
        PowerCut);
    EXPECT_EQ(flash.operationCount(), 0u);
    EXPECT_EQ(flash.programmedBytes(0, FlashGeometry::kBytes), 0);
}

TEST_F(FlashModel, ACutEraseFirstClearsBitsThenSetsThem) {
    const auto data = pattern(FlashGeometry::kSectorBytes, 7);
    ASSERT_EQ(flash.write(0x1000, data), 0);
    const std::size_t ones = bitsSet(data);
    const std::size_t all = 8 * data.size();
    // In the first phase bits only go to 0, in the second only to 1; at the end all are 1.
    std::size_t last = ones;
    for (const std::uint64_t done : {1000u, 2000u, 3999u}) {
        const auto cut = UserFlash::cutErase(data, 0x1000, done, 5);
        const std::size_t n = bitsSet(cut);
        EXPECT_LT(n, last) << done;
        for (std::size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(cut[i] & ~data[i], 0) << "a bit came back to 1 at " << done;
        }
        last = n;
    }
    last = 0;
    for (const std::uint64_t done : {5000u, 20000u, 39999u}) {
        const std::size_t n = bitsSet(UserFlash::cutErase(data, 0x1000, done, 5));
        EXPECT_GT(n, last) << done;
        EXPECT_LT(n, all) << done;
        last = n;
    }
    // About the share of the time gone: half-way through erasing, about half the bits are 1.
    const std::size_t half = bitsSet(UserFlash::cutErase(data, 0x1000, 22000, 5));
    EXPECT_NEAR(static_cast<double>(half) / all, 0.5, 0.05);
    // The same seed gives the same sector; another seed another.
    EXPECT_EQ(UserFlash::cutErase(data, 0x1000, 22000, 5),
              UserFlash::cutErase(data, 0x1000, 22000, 5));
    EXPECT_NE(UserFlash::cutErase(data, 0x1000, 22000, 5),
              UserFlash::cutErase(data, 0x1000, 22000, 6));
}

TEST_F(FlashModel, ACutWriteHasItsEarlierWordsDoneAndOneWordPartly) {
    const std::vector<std::uint8_t> old(16, 0xFF);
    const std::vector<std::uint8_t> wanted(16, 0x00);
    const std::uint64_t word = panelsim::kWordProgramMicroseconds;
    // Two words and half of the third.
    const auto cut = UserFlash::cutWrite(old, wanted, 0x40, 2 * word + word / 2, 9);
    EXPECT_EQ(std::vector<std::uint8_t>(cut.begin(), cut.begin() + 8),
              std::vector<std::uint8_t>(8, 0x00));
    const std::size_t third = bitsSet(std::span(cut).subspan(8, 4));
    EXPECT_GT(third, 0u);
    EXPECT_LT(third, 32u);
    EXPECT_EQ(std::vector<std::uint8_t>(cut.begin() + 12, cut.end()),
              std::vector<std::uint8_t>(4, 0xFF));
    // A cut on a word's boundary leaves the next word untouched; bits the data keeps at 1
    // never move.
    const auto boundary = UserFlash::cutWrite(old, wanted, 0x40, 3 * word, 9);
    EXPECT_EQ(std::vector<std::uint8_t>(boundary.begin() + 12, boundary.end()),
              std::vector<std::uint8_t>(4, 0xFF));
    const std::vector<std::uint8_t> some(16, 0xF0);
    for (const auto b : UserFlash::cutWrite(old, some, 0x40, word + 7, 9)) {
        EXPECT_EQ(b & 0xF0, 0xF0);
    }
}

TEST_F(FlashModel, ACutInsideAnOperationCommitsWhatItLeftAndStopsThere) {
    const auto data = pattern(64, 3);
    ASSERT_EQ(flash.write(0x2000, data), 0);
    const std::uint64_t start = clock.microseconds();
    flash.setSeed(11);
    flash.setPowerCut(start + 15'000);
    EXPECT_THROW(flash.erase(2), PowerCut);
    EXPECT_EQ(clock.microseconds(), start + 15'000);
    const auto expected =
        UserFlash::cutErase(std::span(data).first(64), 0x2000, 15'000, 11); // the sector's start
    EXPECT_EQ(at(0x2000, 64), expected);
    ASSERT_EQ(flash.operations().size(), 2u);
    EXPECT_TRUE(flash.operations().back().cut);
    // Once the power is gone nothing else happens.
    EXPECT_THROW(flash.writeEx(0, pattern(4, 1)), PowerCut);
    EXPECT_EQ(flash.programmedBytes(0, 0x1000), 0);
}

TEST_F(FlashModel, TheStateCarriesTheBytesAndRestoringCommitsThem) {
    ASSERT_EQ(flash.writeEx(0x1234, pattern(100, 4)), 0);
    panelsim::StateWriter out;
    flash.save(out);

    MemoryFlashStore other;
    UserFlash restored(other, clock);
    panelsim::StateReader in(out.bytes());
    restored.restore(in);
    EXPECT_TRUE(in.atEnd());
    EXPECT_TRUE(std::equal(flash.bytes().begin(), flash.bytes().end(), other.bytes().begin()));
    EXPECT_EQ(restored.operations().size(), 1u);
    EXPECT_EQ(restored.operationCount(), 1u);
}

// In use (so saved with the state) with any operation made or any byte not erased, however
// the byte got there: the store it was made on, a replace, a restore.
TEST_F(FlashModel, InUseWithAnOperationOrAByteNotErased) {
    EXPECT_FALSE(flash.inUse());
    std::vector<std::uint8_t> one(FlashGeometry::kBytes, FlashGeometry::kErased);
    one[FlashGeometry::kBytes - 1] = 0x7F;
    MemoryFlashStore preloaded(one);
    UserFlash kept(preloaded, clock);
    EXPECT_TRUE(kept.inUse()) << "made on a store that holds a byte";
    kept.reset();
    EXPECT_FALSE(kept.inUse());
    kept.replace(one);
    EXPECT_TRUE(kept.inUse()) << "replaced by bytes, no operation";
    panelsim::StateWriter out;
    kept.save(out);
    kept.replace(std::vector<std::uint8_t>(FlashGeometry::kBytes, FlashGeometry::kErased));
    EXPECT_FALSE(kept.inUse());
    panelsim::StateReader in(out.bytes());
    flash.restore(in);
    EXPECT_TRUE(flash.inUse()) << "restored bytes, no operation";
    kept.erase(0);
    EXPECT_TRUE(kept.inUse()) << "an erase of erased bytes is an operation all the same";
}

// The entries as the image calls them, with their arguments in guest memory.
class FlashEntries : public ResidentTest {
  protected:
    std::int32_t call(const char* name, std::initializer_list<std::uint32_t> args) {
        return static_cast<std::int32_t>(guest.callServed(name, args));
    }
};

TEST_F(FlashEntries, WriteThenReadThroughGuestMemory) {
    const GuestAddress data = guest.ram(16);
    guest.writeBytes(data, pattern(16, 2));
    EXPECT_EQ(call("hmi_UserFlashErase", {1}), 0);
    EXPECT_EQ(call("hmi_UserFlashWrite", {0x1010, data, 16}), 0);
    const GuestAddress back = guest.ram(16);
    EXPECT_EQ(call("hmi_UserFlashRead", {0x1010, back, 16}), 0);
    EXPECT_EQ(guest.bytes(back, 16), pattern(16, 2));
    // Read-ex counts, with or without a buffer.
    EXPECT_EQ(call("hmi_UserFlashReadEx", {0x1000, 0, 0x40}), 16);
    EXPECT_EQ(call("hmi_UserFlashReadEx", {0x1010, back, 4}), 4);
    EXPECT_EQ(call("hmi_UserFlashWriteEx", {0x1010, data, 16}), 0);
    EXPECT_EQ(guest.clock().microseconds(),
              panelsim::kSectorEraseMicroseconds + 8 * panelsim::kWordProgramMicroseconds);
    const auto records = guest.servedRecords("hmi_UserFlashWrite");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], 0);
}

TEST_F(FlashEntries, OutOfRangeArgumentsAnswerTheErrorWithoutTouchingGuestMemory) {
    // Whatever the buffer is, a range outside the flash is refused before it is looked at.
    guest.fenceReads(0, 0xFFFFFFFFu);
    const GuestAddress nowhere = 0x00000010; // unmapped
    struct Case {
        const char* name;
        std::initializer_list<std::uint32_t> args;
    };
    for (const Case& c :
         {Case{"hmi_UserFlashErase", {16}}, Case{"hmi_UserFlashRead", {0x10000, nowhere, 1}},
          Case{"hmi_UserFlashRead", {0, nowhere, 0xFFFFFFFFu}},
          Case{"hmi_UserFlashWrite", {0xFFFFFFFCu, nowhere, 8}},
          Case{"hmi_UserFlashReadEx", {1, 0, 0x10000}},
          Case{"hmi_UserFlashWriteEx", {0x8000, nowhere, 0x8001}}}) {
        EXPECT_EQ(call(c.name, c.args), result::kRange) << c.name;
        const auto records = guest.servedRecords(c.name);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back()["why"], c.name == std::string("hmi_UserFlashErase")
                                             ? "no such sector"
                                             : "outside the user flash");
    }
    EXPECT_EQ(firmware.flash().operationCount(), 0u);
}

TEST_F(FlashEntries, AnUnreadableBufferIsTheImagesFaultAndChangesNoFlash) {
    // The board turns a GuestFault out of a service into a fault report.
    EXPECT_THROW(call("hmi_UserFlashWrite", {0, 0x00000010, 4}), panelsim::GuestFault);
    EXPECT_THROW(call("hmi_UserFlashRead", {0, 0x00000010, 4}), panelsim::GuestFault);
    EXPECT_EQ(firmware.flash().programmedBytes(0, FlashGeometry::kBytes), 0);
}

TEST_F(FlashEntries, EveryOperationIsTracedWithTheFlashDigest) {
    ASSERT_EQ(call("hmi_UserFlashErase", {0}), 0);
    const auto flashRecords = [&] {
        std::vector<nlohmann::json> r;
        std::copy_if(guest.traces.begin(), guest.traces.end(), std::back_inserter(r),
                     [](const nlohmann::json& t) { return t["kind"] == "flash"; });
        return r;
    }();
    ASSERT_EQ(flashRecords.size(), 1u);
    EXPECT_EQ(flashRecords[0]["op"], "erase");
    EXPECT_EQ(flashRecords[0]["end_us"], panelsim::kSectorEraseMicroseconds);
    // The erased flash's digest.
    EXPECT_EQ(flashRecords[0]["sha256"].get<std::string>().size(), 64u);
}

// The LCD idle hook: the image's procedure is guest code here.
class IdleHook : public ResidentTest {
  protected:
    IdleHook() {
        procedure = guest.code([this](const std::vector<std::uint32_t>& args) {
            calls.push_back({guest.clock().microseconds(), args.at(0)});
            return 0u;
        });
        guest.callServed("deviceControl", {0x20004, 0, 160});
        guest.callServed("widgetInit", {guest.ram(64)});
    }
    void at(std::uint64_t us) {
        guest.clock().advanceMicroseconds(us - guest.clock().microseconds());
    }

    GuestAddress procedure = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> calls;
};

TEST_F(IdleHook, NoRegistrationNoIdle) {
    at(3'600'000'000);
    EXPECT_FALSE(firmware.runLcdIdle());
    EXPECT_FALSE(firmware.lcdIdleDeadline().has_value());
    EXPECT_EQ(firmware.backlight(), 160u);
}

TEST_F(IdleHook, IdleAfterTheTimeWithoutATouchAndATouchWakesWithoutReachingTheTree) {
    at(1'000'000);
    EXPECT_EQ(guest.callServed("hmi_LCDIdleSetCallback", {procedure, 5}), 0u);
    EXPECT_EQ(firmware.lcdIdleDeadline(), 6'000'000u);
    // A touch before then restarts the time.
    at(4'000'000);
    firmware.pointer(2, 10, 10);
    firmware.pointer(4, 10, 10);
    EXPECT_EQ(firmware.lcdIdleDeadline(), 9'000'000u);
    at(8'999'999);
    EXPECT_FALSE(firmware.runLcdIdle());
    at(9'000'000);
    EXPECT_TRUE(firmware.runLcdIdle());
    EXPECT_TRUE(firmware.lcdIdle());
    EXPECT_EQ(firmware.backlight(), 160u / panelsim::LcdIdle::kDimDivisor);
    EXPECT_FALSE(firmware.runLcdIdle()); // once
    const unsigned queuedBefore = firmware.queueLength();
    at(20'000'000);
    EXPECT_EQ(firmware.pointer(2, 50, 60), 0); // the waking press: down, move, up
    EXPECT_EQ(firmware.pointer(3, 51, 60), 0);
    EXPECT_EQ(firmware.pointer(4, 51, 60), 0);
    EXPECT_EQ(firmware.queueLength(), queuedBefore);
    EXPECT_FALSE(firmware.lcdIdle());
    EXPECT_EQ(firmware.backlight(), 160u);
    // The next press is the tree's again.
    EXPECT_EQ(firmware.pointer(2, 50, 60), 1);
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{9'000'000, 1},
                                                                           {20'000'000, 0}}));
}

TEST_F(IdleHook, RegistrationRulesAndSwitchingOff) {
    const std::uint32_t tooLong = panelsim::LcdIdle::kMaxSeconds + 1;
    EXPECT_EQ(
        static_cast<std::int32_t>(guest.callServed("hmi_LCDIdleSetCallback", {procedure, tooLong})),
        panelsim::LcdIdle::kBadSeconds);
    EXPECT_FALSE(firmware.lcdIdleDeadline().has_value());
    EXPECT_EQ(guest.callServed("hmi_LCDIdleSetCallback", {procedure, 0}), 0u);
    EXPECT_EQ(firmware.lcdIdleDeadline(), 60'000'000u); // the default
    at(60'000'000);
    ASSERT_TRUE(firmware.runLcdIdle());
    // A null procedure switches idle handling off, and the panel is awake at once.
    EXPECT_EQ(guest.callServed("hmi_LCDIdleSetCallback", {0, 0}), 0u);
    EXPECT_FALSE(firmware.lcdIdle());
    EXPECT_EQ(firmware.backlight(), 160u);
    EXPECT_EQ(firmware.pointer(2, 1, 1), 1);
}

} // namespace
} // namespace fake
