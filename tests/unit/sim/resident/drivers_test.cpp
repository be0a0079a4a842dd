// The display drivers as the guest calls them: native colours of each display, spans read from
// guest memory no further than they reach, and calls that would run off the screen.
#include "resident_fixture.h"

namespace fake {
namespace {

class DriversTest : public ResidentTest {
  protected:
    std::uint32_t op(unsigned driver, const std::string& name,
                     std::initializer_list<std::uint32_t> args) {
        return guest.callServed("display" + std::to_string(driver) + "." + name, args);
    }
    const panelsim::MemoryScreen& memory(unsigned driver) {
        return *firmware.drivers().memoryScreen(driver);
    }
};

TEST_F(DriversTest, EachDisplayTranslatesColoursIntoItsOwnNativeForm) {
    struct Case {
        unsigned driver;
        std::uint32_t rgb, native;
    };
    for (const Case& c :
         {Case{0, 0xFFFFFF, 1}, Case{0, 0x000000, 0}, Case{0, 0x808080, 1}, Case{0, 0x404040, 0},
          Case{1, 0xFFFFFF, 0xFFFF}, Case{1, 0xFF0000, 0xF800}, Case{2, 0x00FF00, 0x07E0},
          Case{3, 0x123456, 0x123456}, Case{3, 0xFF123456, 0x123456}}) {
        guest.callServed("driverInit" + std::to_string(c.driver), {c.driver});
        EXPECT_EQ(op(c.driver, "colorTranslate", {c.driver, c.rgb}), c.native)
            << "driver " << c.driver << " rgb " << std::hex << c.rgb;
    }
}

TEST_F(DriversTest, DriverOneDrawsOnTheSimulatorScreen) {
    guest.callServed("driverInit1", {1});
    op(1, "pixelDraw", {1, 3, 4, 0x1234});
    op(1, "lineDrawH", {1, 10, 12, 5, 0x00FF});
    op(1, "lineDrawV", {1, 20, 6, 8, 0x0F0F});
    const GuestAddress rect = guest.ram(8);
    panelsim::writeRect(guest, rect, {30, 40, 31, 41});
    op(1, "rectFill", {1, rect, 0xAAAA});
    EXPECT_EQ(screen.at(3, 4), 0x1234);
    EXPECT_EQ(screen.at(10, 5), 0x00FF);
    EXPECT_EQ(screen.at(12, 5), 0x00FF);
    EXPECT_EQ(screen.at(13, 5), 0);
    EXPECT_EQ(screen.at(20, 8), 0x0F0F);
    EXPECT_EQ(screen.at(31, 41), 0xAAAA);
    EXPECT_EQ(screen.outsideWrites(), 0u);
}

TEST_F(DriversTest, SpansAreReadNoFurtherThanTheyReachAndUseOnlyTheEntriesTheyHold) {
    guest.callServed("driverInit1", {1});
    // Four 4-bit pixels starting at the low nibble of the first byte: bytes 0 to 2.
    const GuestAddress data = guest.ram(8);
    guest.writeBytes(data, {0x01, 0x20, 0x10, 0xEE});
    // Palette entries 0 to 2 only; anything beyond would be someone else's memory.
    const GuestAddress palette = guest.ram(16);
    guest.writeBytes(palette, {0, 0, 0, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF});
    std::vector<panelsim::DriverCall> seen;
    firmware.setDriverObserver([&](const panelsim::DriverCall& c) { seen.push_back(c); });
    guest.fenceReads(data + 3, data + 8);
    op(1, "pixelDrawMultiple", {1, 50, 60, 1, 4, 4, data, palette});
    guest.fenceReads(palette + 9, palette + 16);
    op(1, "pixelDrawMultiple", {1, 50, 60, 1, 4, 4, data, palette});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].data, (std::vector<std::uint8_t>{0x01, 0x20, 0x10}));
    EXPECT_EQ(seen[0].palette.size(), 9u);
    EXPECT_EQ(screen.at(50, 60), panelsim::FrameBuffer::translate(0x808080));
    EXPECT_EQ(screen.at(51, 60), panelsim::FrameBuffer::translate(0xFFFFFF));
    EXPECT_EQ(screen.at(52, 60), 0);
    EXPECT_EQ(screen.at(53, 60), panelsim::FrameBuffer::translate(0x808080));
}

TEST_F(DriversTest, RunawayCallsCostNoTimeAndShowAsOutsideWrites) {
    guest.callServed("driverInit1", {1});
    op(1, "lineDrawH", {1, 0, 0x7FFFFFFF, 10, 0xFFFF});
    op(1, "lineDrawV", {1, 5, 0x80000000u, 0x7FFFFFFF, 0xFFFF});
    EXPECT_EQ(screen.at(319, 10), 0xFFFF);
    EXPECT_EQ(screen.at(5, 239), 0xFFFF);
    EXPECT_GT(screen.outsideWrites(), 0u);
    const GuestAddress data = guest.ram(4);
    op(1, "pixelDrawMultiple", {1, 0, 0, 0, 0x7FFFFFFF, 8, 0, 0});    // no data: nothing drawn
    op(1, "pixelDrawMultiple", {1, 0, 0, 0, 0xFFFFFFFF, 8, data, 0}); // negative count
    op(1, "pixelDrawMultiple", {1, 0, 0, 0, 4, 3, data, 0});          // no such depth
    EXPECT_EQ(screen.at(0, 0), 0);
}

TEST_F(DriversTest, OtherDisplaysKeepTheirPixelsOnceInitialised) {
    std::vector<panelsim::DriverCall> seen;
    firmware.setDriverObserver([&](const panelsim::DriverCall& c) { seen.push_back(c); });
    op(2, "pixelDraw", {2, 1, 1, 0x1234}); // before initialisation: seen, drawn nowhere
    EXPECT_EQ(seen.size(), 1u);
    for (unsigned d : {0u, 2u, 3u}) {
        guest.callServed("driverInit" + std::to_string(d), {d});
    }
    op(0, "pixelDraw", {0, 127, 63, 1});
    op(2, "pixelDraw", {2, 479, 271, 0x1234});
    op(3, "lineDrawH", {3, 318, 400, 239, 0x00ABCDEF});
    EXPECT_EQ(memory(0).at(127, 63), 1u);
    EXPECT_EQ(memory(2).at(479, 271), 0x1234u);
    EXPECT_EQ(memory(2).at(1, 1), 0u); // the call before initialisation drew nothing
    EXPECT_EQ(memory(3).at(318, 239), 0x00ABCDEFu);
    EXPECT_EQ(memory(3).at(319, 239), 0x00ABCDEFu);
    EXPECT_EQ(memory(3).outsideWrites(), 1u); // cut one pixel beyond the edge
    // The panel's screen is untouched by the others.
    for (int x : {127, 318, 319}) {
        EXPECT_EQ(screen.at(x, 63), 0);
    }
    EXPECT_EQ(screen.outsideWrites(), 0u);
}

} // namespace
} // namespace fake
