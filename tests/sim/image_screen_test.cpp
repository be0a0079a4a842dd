// The real image's screen under panelsim: the first paint against the golden frame, and
// touches, which frame 1 ignores.
#include <gtest/gtest.h>

#include "sim/resident/resident_firmware.h"
#include "sim/simulation/simulation.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

class ImageScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why =
            simtest::imageLacks({"CanvasFrame1", "Label11", "CanvasMsgProc", "OnFrame12Paint"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        SimulationConfig config;
        config.elf = simtest::imagePath();
        config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
        sim = std::make_unique<Simulation>(std::move(config));
        sim->boot();
        // The first loop step delivers the paint that start-up queued.
        bootedAt = sim->now();
        sim->runUntil(bootedAt + 1);
    }
    std::unique_ptr<Simulation> sim;
    std::uint64_t bootedAt = 0;
};

TEST_F(ImageScreen, FirstPaintMatchesTheGoldenFrame) {
    EXPECT_EQ(sim->resident().queueLength(), 0u);
    EXPECT_EQ(sim->screen().outsideWrites(), 0u) << "drawing escaped the clip";
    const std::string golden = simtest::goldenPath("frame1.png");
    if (!simtest::fileExists(golden)) {
        GTEST_SKIP() << "no golden screen at " << golden << " yet";
    }
    FrameBuffer expected;
    std::string error;
    ASSERT_TRUE(readPng(golden, expected, &error)) << error;
    // The screenshot file carries the same pixels as the screen.
    const std::string shot = simtest::scratchDirectory("shot") + "/frame1.png";
    ASSERT_TRUE(writePng(sim->screen(), shot, &error)) << error;
    FrameBuffer reread;
    ASSERT_TRUE(readPng(shot, reread, &error)) << error;
    EXPECT_TRUE(reread.pixels() == sim->screen().pixels());
    int differing = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < FrameBuffer::kHeight; ++y) {
        for (int x = 0; x < FrameBuffer::kWidth; ++x) {
            if (sim->screen().at(x, y) != expected.at(x, y)) {
                if (differing++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
    }
    if (differing != 0) {
        const std::string actual = simtest::scratchDirectory("screen") + "/frame1.png";
        writePng(sim->screen(), actual);
        ADD_FAILURE() << differing << " pixels differ, first at (" << firstX << ", " << firstY
                      << "); the screen is in " << actual;
    }
}

TEST_F(ImageScreen, LabelsListedInTheWidgetTree) {
    const auto tree = sim->widgets();
    ASSERT_EQ(tree.size(), 10u);
    EXPECT_EQ(tree[0].name, "g_sRoot");
    EXPECT_EQ(tree[1].name, "CanvasFrame1");
    EXPECT_EQ(tree[1].position, (WidgetRect{0, 0, 319, 239}));
    EXPECT_EQ(tree[1].style, 0x40000010u);
    for (int i = 2; i < 10; ++i) {
        EXPECT_EQ(tree[static_cast<std::size_t>(i)].name, "Label" + std::to_string(i + 2));
        EXPECT_EQ(tree[static_cast<std::size_t>(i)].style, 0xC0000027u);
        EXPECT_EQ(tree[static_cast<std::size_t>(i)].text, "0");
        EXPECT_EQ(tree[static_cast<std::size_t>(i)].depth, 1);
    }
}

TEST_F(ImageScreen, TouchesAnywhereChangeNothing) {
    const std::vector<std::pair<int, int>> points{{0, 0},   {319, 239}, {160, 120}, {52, 71},
                                                  {23, 51}, {286, 206}, {39, 21}};
    const std::vector<std::uint16_t> before = sim->screen().pixels();
    const std::uint64_t beeps = sim->resident().beepCount();
    std::uint64_t at = sim->now() + 50'000;
    for (const auto& [x, y] : points) {
        sim->schedulePress({at, x, y, 30'000});
        at += 100'000;
    }
    // A drag too, moves included.
    sim->post([at](Simulation& s) { s.touch(100, 100, TouchKind::Down); });
    sim->runUntil(at + 10'000);
    sim->touch(120, 110, TouchKind::Move);
    sim->touch(140, 120, TouchKind::Move);
    sim->touch(140, 120, TouchKind::Up);
    sim->runUntil(at + 50'000);

    EXPECT_EQ(sim->resident().touchBeepCount(), 0u);
    EXPECT_EQ(sim->resident().beepCount(), beeps);
    EXPECT_EQ(sim->resident().captureHolder(), 0u);
    EXPECT_EQ(sim->resident().queueLength(), 0u);
    EXPECT_TRUE(sim->screen().pixels() == before);
}

} // namespace
} // namespace panelsim
