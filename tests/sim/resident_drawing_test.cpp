// The resident firmware's image drawing and rectangle fill against the image's own
// _GrImageDraw and _GrRectFill, both running on the real image under the emulated board:
// the same driver calls and the same pixels.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "driver_call_print.h"
#include "edge_coordinates.h"
#include "random_image.h"
#include "sim/board/board.h"
#include "sim/display/frame_buffer.h"
#include "sim/resident/display_drivers.h"
#include "sim/resident/guest_records.h"
#include "sim/resident/resident_firmware.h"
#include "sim_test_support.h"

namespace {

using panelsim::DriverCall;
using panelsim::DriverOp;
using panelsim::GuestAddress;
using panelsim::GuestRect;
using Bytes = std::vector<std::uint8_t>;

class ResidentDrawingVsImage : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string lacking = simtest::imageLacks({"_GrImageDraw", "_GrRectFill"});
        if (!lacking.empty()) {
            GTEST_SKIP() << lacking;
        }
        board = panelsim::Board::fromElf(simtest::imagePath());
        resident = std::make_unique<panelsim::ResidentFirmware>(*board, *board, screen);
        resident->install();
        board->call(resident->entry("driverInit1"), {1});
        resident->setDriverObserver([this](const DriverCall& c) { calls.push_back(c); });
        context = board->allocate(28);
    }

    void setContext(GuestRect clip, std::uint32_t fg, std::uint32_t bg) {
        board->write32(context, 28);
        board->write32(context + 4, resident->driverRecordAddress(1));
        panelsim::writeRect(*board, context + 8, clip);
        board->write32(context + 16, fg);
        board->write32(context + 20, bg);
        board->write32(context + 24, 0);
    }

    // Runs the image's own operation and then the resident's on a cleared screen each, and
    // compares the driver calls and the pixels.
    template <class Own, class Resident>
    void compare(Own own, Resident mine, const std::string& what) {
        calls.clear();
        screen = panelsim::FrameBuffer();
        own();
        const std::vector<DriverCall> ownCalls = calls;
        const std::vector<std::uint16_t> ownPixels = screen.pixels();
        calls.clear();
        screen = panelsim::FrameBuffer();
        mine();
        compared += ownCalls.size();
        EXPECT_EQ(calls, ownCalls) << what;
        EXPECT_TRUE(screen.pixels() == ownPixels) << what;
    }

    void compareImage(GuestAddress image, std::int32_t x, std::int32_t y, GuestRect clip) {
        setContext(clip, 0x1357, 0xF0F0);
        const auto ux = static_cast<std::uint32_t>(x);
        const auto uy = static_cast<std::uint32_t>(y);
        compare(
            [&] {
                board->call(board->symbol("_GrImageDraw"), {context, image, ux, uy});
            },
            [&] { resident->imageDraw(context, image, x, y); },
            "image at " + std::to_string(image) + " drawn at " + std::to_string(x) + "," +
                std::to_string(y) + " clip " + std::to_string(clip.xMin) + "," +
                std::to_string(clip.yMin) + "," + std::to_string(clip.xMax) + "," +
                std::to_string(clip.yMax));
    }

    panelsim::FrameBuffer screen;
    std::unique_ptr<panelsim::Board> board;
    std::unique_ptr<panelsim::ResidentFirmware> resident;
    std::vector<DriverCall> calls;
    GuestAddress context = 0;
    std::size_t compared = 0;
};

TEST_F(ResidentDrawingVsImage, CaptionImages) {
    if (const std::string lacking = simtest::imageLacks({"pucImage_Text12", "pucImage_Text19"});
        !lacking.empty()) {
        GTEST_SKIP() << lacking;
    }
    const std::vector<std::pair<std::int32_t, std::int32_t>> places{
        {10, 20}, {-5, -7}, {300, 230}, {12, 20}, {0, 0}};
    const std::vector<GuestRect> clips{{0, 0, 319, 239}, {15, 25, 30, 35}, {13, 21, 14, 40}};
    for (int n = 12; n <= 19; ++n) {
        const GuestAddress image = board->symbol("pucImage_Text" + std::to_string(n));
        for (const auto& [x, y] : places) {
            for (const GuestRect& clip : clips) {
                compareImage(image, x, y, clip);
            }
        }
    }
    EXPECT_GT(compared, 8u * 40u);
}

TEST_F(ResidentDrawingVsImage, EveryFormatAtRandomPlaces) {
    std::mt19937 random(1222);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
    const std::array<std::uint8_t, 7> formats{0x01, 0x04, 0x08, 0x81, 0x84, 0x88, 0x10};
    for (int round = 0; round < 70; ++round) {
        const std::uint8_t format = formats[static_cast<std::size_t>(round) % formats.size()];
        const int w = pick(1, 60);
        const int h = pick(1, 10);
        const Bytes image = fake::randomImage(random, format, w, h, fake::PaletteColours::Random);
        const GuestAddress at = board->allocate(image.size());
        board->write(at, image);
        const auto clip = fake::randomClip<GuestRect>(random);
        // Often with the image's first or last column or row on a side of the clip.
        const int x = fake::nearEdges(random, clip.xMin - w, clip.xMax + 1,
                                      {clip.xMin, clip.xMax, clip.xMin - w + 1, clip.xMax - w + 1});
        const int y = fake::nearEdges(random, clip.yMin - h, clip.yMax + 1,
                                      {clip.yMin, clip.yMax, clip.yMin - h + 1, clip.yMax - h + 1});
        compareImage(at, x, y, clip);
    }
    EXPECT_GT(compared, 100u);
}

TEST_F(ResidentDrawingVsImage, RectangleFills) {
    std::mt19937 random(7);
    const GuestAddress rect = board->allocate(8);
    for (int round = 0; round < 60; ++round) {
        const auto clip = fake::randomClip<GuestRect>(random);
        const auto r = fake::randomFill(random, clip);
        setContext(clip, 0x4321, 0);
        panelsim::writeRect(*board, rect, r);
        compare(
            [&] {
                board->call(board->symbol("_GrRectFill"), {context, rect});
            },
            [&] { resident->contextRectFill(context, rect); },
            "fill " + std::to_string(r.xMin) + "," + std::to_string(r.yMin) + "," +
                std::to_string(r.xMax) + "," + std::to_string(r.yMax));
    }
}

} // namespace
