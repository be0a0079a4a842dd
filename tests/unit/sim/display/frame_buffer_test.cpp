// The frame buffer behind display driver 1 and its PNG files.
#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "sim/display/frame_buffer.h"

namespace {

using panelsim::FrameBuffer;

std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(::getpid()) + ".png"))
        .string();
}

TEST(FrameBuffer, ColoursConvertToRgb565AndBack) {
    struct Case {
        std::uint32_t rgb, native, back;
    };
    const Case cases[] = {
        {0xFFFFFF, 0xFFFF, 0xFFFFFF}, {0x000000, 0x0000, 0x000000}, {0xFF0000, 0xF800, 0xFF0000},
        {0x00FF00, 0x07E0, 0x00FF00}, {0x0000FF, 0x001F, 0x0000FF}, {0x808080, 0x8410, 0x848284},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameBuffer::translate(c.rgb), c.native) << std::hex << c.rgb;
        EXPECT_EQ(FrameBuffer::toRgb(static_cast<std::uint16_t>(c.native)), c.back)
            << std::hex << c.native;
    }
}

TEST(FrameBuffer, PixelDrawMultipleHonoursDepthAndFirstPixelRemainder) {
    const std::array<std::uint8_t, 8> bits1 = {0b1010'0000, 0b0001'1000};
    const std::array<std::uint32_t, 2> colours1 = {0x1111, 0x2222}; // little-endian words
    const std::array<std::uint8_t, 6> palette = {0, 0, 0, 0xFF, 0xFF, 0xFF};
    FrameBuffer frame;
    // 1 bit: x0 11 means bit 3 of the first byte handed over.
    frame.pixelDrawMultiple(0, 0, 11, 3, 1, &bits1[1],
                            reinterpret_cast<const std::uint8_t*>(colours1.data()));
    EXPECT_EQ(frame.at(0, 0), 0x2222);
    EXPECT_EQ(frame.at(1, 0), 0x2222);
    EXPECT_EQ(frame.at(2, 0), 0x1111);
    // 4 bits: an odd x0 starts at the low nibble.
    const std::array<std::uint8_t, 2> nibbles = {0x01, 0x10};
    frame.pixelDrawMultiple(10, 1, 3, 3, 4, nibbles.data(), palette.data());
    EXPECT_EQ(frame.at(10, 1), 0xFFFF);
    EXPECT_EQ(frame.at(11, 1), 0xFFFF);
    EXPECT_EQ(frame.at(12, 1), 0x0000);
    // 8 bits: x0 has no effect.
    const std::array<std::uint8_t, 2> indices = {1, 0};
    frame.pixelDrawMultiple(20, 2, 5, 2, 8, indices.data(), palette.data());
    EXPECT_EQ(frame.at(20, 2), 0xFFFF);
    EXPECT_EQ(frame.at(21, 2), 0x0000);
    // 16 bits: little-endian values, no palette.
    const std::array<std::uint8_t, 4> raw = {0x34, 0x12, 0xCD, 0xAB};
    frame.pixelDrawMultiple(318, 3, 0, 2, 16, raw.data(), nullptr);
    EXPECT_EQ(frame.at(318, 3), 0x1234);
    EXPECT_EQ(frame.at(319, 3), 0xABCD);
    EXPECT_EQ(frame.outsideWrites(), 0u);
}

TEST(FrameBuffer, ExtremeArgumentsAreCountedNotUndefined) {
    constexpr std::int32_t kMax = INT32_MAX;
    const std::array<std::uint8_t, 4> raw = {1, 2, 3, 4};
    FrameBuffer frame;
    frame.pixelDrawMultiple(0, 0, 0, 3, 0, raw.data(), nullptr); // no such depth
    frame.pixelDrawMultiple(kMax, 0, 0, 2, 16, raw.data(), nullptr);
    frame.lineDrawH(kMax - 1, kMax, 0, 0xFFFF);
    frame.lineDrawV(0, kMax - 1, kMax, 0xFFFF);
    frame.rectFill(0, kMax, 0, kMax, 0xFFFF);
    EXPECT_EQ(frame.outsideWrites(), 3u + 2u + 2u + 2u + 1u);
    EXPECT_EQ(frame.at(0, 0), 0);
}

TEST(FrameBuffer, WritesOutsideTheScreenAreDroppedAndCounted) {
    FrameBuffer frame;
    frame.lineDrawH(318, 321, 0, 0xFFFF); // two inside, two outside
    frame.lineDrawV(0, -2, 0, 0xFFFF);    // one inside
    frame.rectFill(-1, 239, 0, 240, 0x1); // one inside
    frame.pixelDraw(320, 240, 0x1);
    EXPECT_EQ(frame.outsideWrites(), 2u + 2u + 3u + 1u);
    EXPECT_EQ(frame.at(318, 0), 0xFFFF);
    EXPECT_EQ(frame.at(319, 0), 0xFFFF);
    EXPECT_EQ(frame.at(0, 239), 0x1);
}

TEST(FramePng, RoundTripKeepsEveryPixel) {
    FrameBuffer frame;
    for (int y = 0; y < FrameBuffer::kHeight; ++y) {
        for (int x = 0; x < FrameBuffer::kWidth; ++x) {
            frame.pixelDraw(x, y, static_cast<std::uint32_t>((x * 977 + y * 131) & 0xFFFF));
        }
    }
    const std::string path = tempPath("frame-roundtrip");
    std::string error;
    ASSERT_TRUE(panelsim::writePng(frame, path, &error)) << error;
    FrameBuffer loaded;
    ASSERT_TRUE(panelsim::readPng(path, loaded, &error)) << error;
    EXPECT_EQ(loaded.pixels(), frame.pixels());
    std::filesystem::remove(path);
}

TEST(FramePng, ScaledFileIsLargerAndUnreadableAsAFrame) {
    FrameBuffer frame;
    frame.pixelDraw(1, 0, 0xF800);
    const std::string path = tempPath("frame-scaled");
    std::string error;
    ASSERT_TRUE(panelsim::writePng(frame, path, &error, 2)) << error;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0);
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    png_image_free(&image);
    // Not a 320 x 240 picture: refused with a reason, the target left as it was.
    FrameBuffer target;
    target.pixelDraw(5, 5, 0x1234);
    EXPECT_FALSE(panelsim::readPng(path, target, &error));
    EXPECT_NE(error.find("640 x 480"), std::string::npos) << error;
    EXPECT_EQ(target.at(5, 5), 0x1234);
    std::filesystem::remove(path);
}

TEST(FramePng, ErrorsAreReportedNotThrown) {
    FrameBuffer frame;
    std::string error;
    EXPECT_FALSE(panelsim::readPng("/nonexistent/dir/none.png", frame, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(panelsim::writePng(frame, "/nonexistent/dir/out.png", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(panelsim::writePng(frame, tempPath("never"), &error, 0));
    // Not a PNG at all.
    const std::string junk = tempPath("junk");
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture", f);
    std::fclose(f);
    EXPECT_FALSE(panelsim::readPng(junk, frame, nullptr)); // a null error is allowed
    std::filesystem::remove(junk);
}

} // namespace
