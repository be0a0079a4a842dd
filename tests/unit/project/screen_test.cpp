// The screen that start-up leaves once the platform delivers the queued paint, drawn into the
// frame buffer of display driver 1 by the image's own drawing code.
//
// The golden picture is tests/golden/frame1.png. After a deliberate change of the screen, run
// this test with PANEL_UPDATE_GOLDEN=1 to write the picture anew, and look at it before
// committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_platform.h"
#include "frame_buffer_display.h"
#include "graphics/fontcm14.h"
#include "graphics/image.h"
#include "graphics/rectangle.h"
#include "graphics/string.h"
#include "platform/service_table.h"
#include "platform/widget_init.h"
#include "project/caption_images.h"
#include "project/frame1.h"
#include "project_state.h"
#include "sim/display/frame_buffer.h"
#include "tools/image_encoder/image_encoder.h"

extern "C" int image_main(void);

namespace {

using fake::FakePlatform;
using panelsim::FrameBuffer;

const uint16_t kWhite = static_cast<uint16_t>(FrameBuffer::translate(0xFFFFFF));
const uint16_t kBlack = static_cast<uint16_t>(FrameBuffer::translate(0));

struct Box {
    int xMin, yMin, xMax, yMax;
    bool contains(int x, int y) const { return x >= xMin && x <= xMax && y >= yMin && y <= yMax; }
};

struct CaptionPlace {
    const uint8_t* image;
    std::size_t size;
    int x, y;
};

const CaptionPlace kCaptionPlaces[] = {
    {pucImage_Text12, sizeof pucImage_Text12, 39, 21},
    {pucImage_Text13, sizeof pucImage_Text13, 103, 21},
    {pucImage_Text14, sizeof pucImage_Text14, 172, 21},
    {pucImage_Text15, sizeof pucImage_Text15, 241, 21},
    {pucImage_Text16, sizeof pucImage_Text16, 40, 139},
    {pucImage_Text17, sizeof pucImage_Text17, 104, 139},
    {pucImage_Text18, sizeof pucImage_Text18, 173, 139},
    {pucImage_Text19, sizeof pucImage_Text19, 242, 139},
};

Box captionBox(const CaptionPlace& place) {
    return {place.x, place.y, place.x + 28, place.y + 21};
}

Box labelBox(const CanvasWidget& label) {
    const GrRect& r = label.base.position;
    return {r.xMin, r.yMin, r.xMax, r.yMax};
}

class Screen : public ::testing::Test {
  protected:
    Screen() {
        fake_.useImageWidgetCalls();
        fake_.driverRecords[1] = display_.display();
        // The platform's image drawing and fill behave as the image's own.
        fake_.displayTable[8] = reinterpret_cast<platform::TableWord>(_GrImageDraw);
        fake_.displayTable[9] = reinterpret_cast<platform::TableWord>(_GrRectFill);
    }

    const FrameBuffer& paintedScreen() {
        image_main();
        EXPECT_EQ(display_.flushes, 1);
        for (int y = 0; y < FrameBuffer::kHeight; ++y) {
            for (int x = 0; x < FrameBuffer::kWidth; ++x) {
                // Start-up only queues the paint; nothing is drawn before the flush.
                EXPECT_EQ(display_.frame.at(x, y), 0) << x << "," << y;
            }
        }
        WidgetMessageQueueProcess();
        EXPECT_EQ(display_.frame.outsideWrites(), 0u);
        return display_.frame;
    }

    project_test::ProjectState state_;
    FakePlatform fake_;
    fake::FrameBufferDisplay display_;
};

TEST_F(Screen, MatchesTheGoldenPicture) {
    const FrameBuffer& screen = paintedScreen();
    const std::string golden = std::string(PANEL_GOLDEN_DIR) + "/frame1.png";
    if (std::getenv("PANEL_UPDATE_GOLDEN") != nullptr) {
        std::string error;
        ASSERT_TRUE(panelsim::writePng(screen, golden, &error)) << error;
        GTEST_SKIP() << "wrote " << golden;
    }
    FrameBuffer expected;
    std::string error;
    ASSERT_TRUE(panelsim::readPng(golden, expected, &error)) << error;
    int differing = 0;
    for (int y = 0; y < FrameBuffer::kHeight; ++y) {
        for (int x = 0; x < FrameBuffer::kWidth; ++x) {
            if (screen.at(x, y) != expected.at(x, y) && ++differing <= 10) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is 0x" << std::hex
                              << screen.at(x, y) << ", golden 0x" << expected.at(x, y);
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(Screen, WhiteBackgroundAroundCaptionsAndLabels) {
    const FrameBuffer& screen = paintedScreen();
    for (int y = 0; y < FrameBuffer::kHeight; ++y) {
        for (int x = 0; x < FrameBuffer::kWidth; ++x) {
            bool covered = false;
            for (const auto& place : kCaptionPlaces) {
                covered = covered || captionBox(place).contains(x, y);
            }
            for (std::size_t i = 1; i < 9; ++i) {
                covered = covered || labelBox(*project_test::frameWidgets()[i]).contains(x, y);
            }
            if (!covered) {
                ASSERT_EQ(screen.at(x, y), kWhite) << "background at " << x << "," << y;
            }
        }
    }
}

TEST_F(Screen, CaptionsAtTheirPlacesInTheirOwnPalette) {
    const FrameBuffer& screen = paintedScreen();
    for (const auto& place : kCaptionPlaces) {
        const auto image = image_encoder::decodeImage({place.image, place.size});
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const auto& rgb =
                    image.palette[image.pixels[static_cast<std::size_t>(y * image.width + x)]];
                const uint32_t colour =
                    FrameBuffer::translate(uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2]);
                ASSERT_EQ(screen.at(place.x + x, place.y + y), colour)
                    << "caption at " << place.x << "," << place.y << ", pixel " << x << "," << y;
            }
        }
    }
}

TEST_F(Screen, LabelsAreOutlinedWhiteBoxesWithACentredZero) {
    const FrameBuffer& screen = paintedScreen();

    // Where the canvas puts a centred text: from the position's centre, the font's cell.
    GrContext measure;
    GrContextInit(&measure, &display_.display());
    measure.font = &g_sFontCm14;
    const int textWidth = GrStringWidthGet(&measure, "0", -1);
    const int textHeight = g_sFontCm14.height;
    ASSERT_GT(textWidth, 0);

    for (std::size_t i = 1; i < 9; ++i) {
        const Box box = labelBox(*project_test::frameWidgets()[i]);
        SCOPED_TRACE(testing::Message() << "label at " << box.xMin << "," << box.yMin);
        const int cx = box.xMin + (box.xMax - box.xMin + 1) / 2;
        const int cy = box.yMin + (box.yMax - box.yMin + 1) / 2;
        const Box text{cx - textWidth / 2, cy - textHeight / 2, cx - textWidth / 2 + textWidth - 1,
                       cy - textHeight / 2 + textHeight - 1};
        int ink = 0;
        Box inkBox{box.xMax, box.yMax, box.xMin, box.yMin};
        for (int y = box.yMin; y <= box.yMax; ++y) {
            for (int x = box.xMin; x <= box.xMax; ++x) {
                const uint16_t pixel = screen.at(x, y);
                const bool edge = x == box.xMin || x == box.xMax || y == box.yMin || y == box.yMax;
                if (edge) {
                    ASSERT_EQ(pixel, kBlack) << "outline at " << x << "," << y;
                } else if (!text.contains(x, y)) {
                    ASSERT_EQ(pixel, kWhite) << "inside at " << x << "," << y;
                } else {
                    ASSERT_TRUE(pixel == kWhite || pixel == kBlack) << x << "," << y;
                    if (pixel == kBlack) {
                        ++ink;
                        inkBox = {std::min(inkBox.xMin, x), std::min(inkBox.yMin, y),
                                  std::max(inkBox.xMax, x), std::max(inkBox.yMax, y)};
                    }
                }
            }
        }
        // A "0": ink on both sides of the centre and a hole in the middle.
        EXPECT_GT(ink, 10);
        EXPECT_LT(inkBox.xMin, cx);
        EXPECT_GE(inkBox.xMax, cx);
        EXPECT_EQ(screen.at(cx - (textWidth % 2 == 0 ? 1 : 0), (inkBox.yMin + inkBox.yMax) / 2),
                  kWhite);
    }
}

} // namespace
