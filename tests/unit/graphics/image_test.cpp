// Image drawing: call sequences against a recording display, stream corner cases, and a
// randomised comparison with a reference that decodes the whole image first and clips after.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "edge_coordinates.h"
#include "fake_display.h"
#include "frame_buffer_display.h"
#include "graphics/context.h"
#include "graphics/image.h"
#include "graphics/line.h"
#include "graphics/rectangle.h"
#include "tools/image_encoder/image_encoder.h"

namespace {

using fake::DisplayCall;
using fake::DisplayOp;
using fake::FakeDisplay;
using fake::multiple;
using image_encoder::Rgb;
using panelsim::FrameBuffer;

// Window position a compressed draw handed to the display, or -1 outside the window.
std::ptrdiff_t windowPosition(const DisplayCall& call) {
    const std::ptrdiff_t p = call.data - g_pucDictionary;
    return p >= 0 && p < 32 ? p : -1;
}

std::vector<Rgb> greys(int n) {
    std::vector<Rgb> palette;
    for (int i = 0; i < n; ++i) {
        // One entry is black, which also keeps n - 1 from being a zero divisor; 16 entries step by
        // 17, from 0 up to 255.
        const auto v = static_cast<std::uint8_t>(n == 1 ? 0 : i * 255 / (n - 1));
        palette.push_back({v, v, v});
    }
    return palette;
}

// A caption-like picture: white with a dark glyph-ish pattern, 16 greys.
std::vector<std::uint8_t> captionPixels(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h), 15);
    for (int y = 5; y < 16; ++y) {
        for (int x = 3; x < 25; ++x) {
            if ((x + y) % 5 == 0 || x % 7 == 0) {
                // The remainder stays within 0 to 14, so a pattern pixel never equals the
                // surrounding 15. The fixed loop bounds need a picture of at least 25 by 16
                // pixels.
                px[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>((x * y) % 15);
            }
        }
    }
    return px;
}

// Builds a compressed stream item by item, inserting the flag bytes.
class Stream {
  public:
    Stream& literal(std::uint8_t byte) { return item(false, byte); }
    Stream& reference(int offset, int length) {
        // Five bits of offset over three bits of length, so offset must be 0 to 31 and length 2 to
        // 9. The offset counts forward from the write position in the 32-byte window, which is the
        // same as 32 - offset bytes back: reference(31, 9) packs to 0xFF and repeats the previous
        // byte nine times.
        return item(true, static_cast<std::uint8_t>(offset << 3 | (length - 2)));
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    Stream& item(bool reference, std::uint8_t byte) {
        // Every eighth item opens a new group with its own flag byte, where a set bit marks a
        // reference and the first item has the top bit. literal(7) then reference(31, 9) gives
        // 0x40, 0x07, 0xFF.
        if (items_ % 8 == 0) {
            flag_ = bytes_.size();
            bytes_.push_back(0);
        }
        if (reference) {
            bytes_[flag_] |= static_cast<std::uint8_t>(0x80 >> (items_ % 8));
        }
        bytes_.push_back(byte);
        ++items_;
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
    std::size_t flag_ = 0;
    int items_ = 0;
};

// An 8-bit compressed image with a one-entry palette around a hand-made stream.
std::vector<std::uint8_t> image8(int w, int h, const std::vector<std::uint8_t>& stream) {
    // Format 0x88 is 8 bits per pixel with the compressed bit. Width and height follow with the
    // low byte first, then the number of palette entries less one, and the single black entry; the
    // stream therefore starts at byte 9.
    std::vector<std::uint8_t> image = {0x88,
                                       static_cast<std::uint8_t>(w),
                                       static_cast<std::uint8_t>(w >> 8),
                                       static_cast<std::uint8_t>(h),
                                       static_cast<std::uint8_t>(h >> 8),
                                       0,
                                       0,
                                       0,
                                       0};
    image.insert(image.end(), stream.begin(), stream.end());
    return image;
}

// A recording display with a context ready to draw on it. draw() clears the earlier calls first,
// so the returned list describes just the latest image; read it before drawing again.
struct Screen {
    FakeDisplay display;
    GrContext context{};
    explicit Screen(GrRect clip = {0, 0, 319, 239}) {
        // Initialising sets the clip to the whole display, so the test's clip must come after it.
        // Assigning the field directly lets a test install a reversed clip as it stands.
        GrContextInit(&context, &display.display());
        context.clip = clip;
    }
    const std::vector<DisplayCall>& draw(const std::vector<std::uint8_t>& image, int x, int y) {
        display.clear();
        _GrImageDraw(&context, image.data(), x, y);
        return display.calls();
    }
};

struct Piece {
    std::int64_t x, y, x0, count;
    std::ptrdiff_t position;
};

void expectPieces(const std::vector<DisplayCall>& calls, const std::vector<Piece>& pieces,
                  int bpp) {
    // Only the leading calls are compared, so callers check the total themselves. This check keeps
    // the loop from indexing past the calls, but a fatal failure here ends the helper, not the
    // calling test.
    ASSERT_GE(calls.size(), pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        EXPECT_EQ(calls[i], multiple(p.x, p.y, p.x0, p.count, bpp)) << "call " << i;
        EXPECT_EQ(windowPosition(calls[i]), p.position) << "call " << i;
    }
}

// A row of 29 four-bit pixels packs into 15 bytes, so 22 rows make 330 bytes. The 32-byte window
// ends ten times within them, at 32, 64 and so on up to 320, and none of these falls on a row
// boundary, so each splits a row in two: 22 + 10 = 32 calls.
TEST(CompressedImage, CaptionAtFullClipGivesOnePiecePerRowAndWindow) {
    const auto pixels = captionPixels(29, 22);
    const auto image = image_encoder::encodeImage(4, true, 29, 22, pixels, greys(16));
    ASSERT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 6),
              (std::vector<std::uint8_t>{0x84, 0x1D, 0x00, 0x16, 0x00, 0x0F}));
    Screen s;
    const auto& calls = s.draw(image, 10, 20);
    ASSERT_EQ(calls.size(), 32u);
    // Row 2 starts at byte 30 of the window with two bytes left, so four pixels go out at x 10 and
    // the other 25 start at window byte 0 and x 14. Row 3 starts at stream byte 45, which is
    // window byte 45 - 32 = 13.
    expectPieces(calls,
                 {{10, 20, 0, 29, 0},
                  {10, 21, 0, 29, 15},
                  {10, 22, 0, 4, 30},
                  {14, 22, 4, 25, 0},
                  {10, 23, 0, 29, 13},
                  {10, 24, 0, 8, 28}},
                 4);
    EXPECT_EQ(calls.back().args[1], 41);
    EXPECT_EQ(calls.back().palette, image.data() + 6);
    EXPECT_TRUE(s.display.allInside(s.context.clip)) << s.display.outside(s.context.clip);

    // The pieces, in order, hand over exactly the packed rows.
    std::vector<std::uint8_t> shown;
    for (const auto& call : calls) {
        shown.insert(shown.end(), call.bytes.begin(), call.bytes.end());
    }
    EXPECT_EQ(shown, image_encoder::packRows(4, 29, 22, pixels));
}

TEST(CompressedImage, CaptionClippedDecodesDownToTheLastVisibleRowOnly) {
    const auto pixels = captionPixels(29, 22);
    const auto rows = image_encoder::packRows(4, 29, 22, pixels);
    // A stream of only the rows down to screen row 35 (image row 15): a draw clipped there
    // must not read a byte more, which the sanitizer sees in this exact-size buffer.
    const std::vector<std::uint8_t> top(rows.begin(), rows.begin() + 16 * 15);
    std::vector<std::uint8_t> image = {0x84, 0x1D, 0x00, 0x16, 0x00, 0x0F};
    for (const auto& g : greys(16)) {
        image.insert(image.end(), g.begin(), g.end());
    }
    const auto stream = image_encoder::compress(top);
    image.insert(image.end(), stream.begin(), stream.end());

    Screen s({15, 25, 30, 35});
    const auto& calls = s.draw(image, 10, 20);
    // Screen rows 25 to 35 are 11 image rows, each showing columns 5 to 20, which lie in row bytes
    // 2 to 10. Window ends at stream bytes 96, 128 and 160 cut three of them, giving 14 calls.
    ASSERT_EQ(calls.size(), 14u);
    // Row 5 starts at 5 * 15 + 2 = 77, window byte 13. Row 6 starts at 92, window byte 28, so four
    // bytes remain: columns 5 to 11 come from there and 12 to 20 from window byte 0, where x0 is
    // 12 modulo 8 = 4.
    expectPieces(calls,
                 {{15, 25, 5, 16, 13}, {15, 26, 5, 7, 28}, {22, 26, 4, 9, 0}, {15, 27, 5, 16, 11}},
                 4);
    EXPECT_EQ(calls.back().args[1], 35);
    EXPECT_TRUE(s.display.allInside(s.context.clip)) << s.display.outside(s.context.clip);
}

TEST(Image, WhollyOutsideReadsOnlyTheHeader) {
    // Only the 5 header bytes exist: reading palette or pixels would overrun the buffer.
    struct Case {
        const char* name;
        std::uint8_t format;
        int x, y;
    };
    // Apart from the last, each position misses the clip by a single row or column: at x = -19 the
    // 29 columns end at 9, just left of xMin 10, and at y = -2 the 22 rows end at 19, just above
    // yMin 20.
    const Case cases[] = {
        {"right edge at clip xMin", 0x84, 10 - 29, 30}, {"below the clip", 0x84, 20, 201},
        {"right of the clip", 0x10, 101, 30},           {"above the clip", 0x01, 20, 20 - 22},
        {"plain 8-bit left", 0x08, -100, 30},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> header = {c.format, 29, 0, 22, 0};
        Screen s({10, 20, 100, 200});
        EXPECT_TRUE(s.draw(header, c.x, c.y).empty()) << c.name;
    }
}

TEST(Image, UndefinedFormatsAndReversedClipsDrawNothing) {
    const std::vector<std::uint8_t> header = {0x00, 4, 0, 4, 0};
    // None of these is a format that the other tests draw; 0x90, for one, is the 16-bit format
    // with the compressed bit added. The buffer holds only the five header bytes, so the draw must
    // give up before it reads a palette or pixels.
    for (std::uint8_t format : {0x00, 0x80, 0x02, 0x90, 0x7F, 0x83}) {
        auto image = header;
        image[0] = format;
        Screen s;
        EXPECT_TRUE(s.draw(image, 0, 0).empty()) << int{format};
    }
    const auto image =
        image_encoder::encodeImage(8, false, 4, 4, std::vector<std::uint8_t>(16, 0), greys(1));
    for (const GrRect clip : {GrRect{50, 0, 10, 239}, GrRect{0, 50, 319, 10}}) {
        Screen s(clip);
        EXPECT_TRUE(s.draw(image, 0, 0).empty());
    }
}

TEST(Image, ImagesWithoutPixelsMakeNoCalls) {
    // Well inside the clip, yet a zero width leaves no pixel to hand on: no empty spans either.
    for (std::uint8_t format : {0x01, 0x04, 0x08, 0x10, 0x81, 0x84}) {
        // Zero width and zero height are tried separately. The buffer ends after the height, so
        // the draw must notice the empty image before it reads a palette count.
        for (const auto& [w, h] : {std::pair{0, 3}, std::pair{3, 0}}) {
            const std::vector<std::uint8_t> header = {format, static_cast<std::uint8_t>(w), 0,
                                                      static_cast<std::uint8_t>(h), 0};
            Screen s;
            EXPECT_TRUE(s.draw(header, 20, 30).empty()) << int{format} << ": " << w << " x " << h;
        }
    }
}

// A 16-bit image has no palette: its rows start at byte 5 and take 14 bytes each. The clip begins
// at screen row 22, image row 2, so the first data pointer is 5 + 2 * 14 = 33, and each later one
// is 14 further.
TEST(PlainImage, SixteenBitRowsStartAtTheFirstVisibleRow) {
    std::vector<std::uint16_t> values(42);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<std::uint16_t>(0x1000 + i);
    }
    const auto image = image_encoder::encodeImage16(7, 6, values);
    Screen s({0, 22, 319, 239});
    const auto& calls = s.draw(image, 10, 20);
    ASSERT_EQ(calls.size(), 4u);
    const std::ptrdiff_t offsets[] = {33, 47, 61, 75};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i], multiple(10, 22 + static_cast<int>(i), 0, 7, 16));
        EXPECT_EQ(calls[i].data - image.data(), offsets[i]);
        EXPECT_EQ(calls[i].palette, nullptr);
    }
    // Columns cut on both sides: the data start moves by two bytes per column.
    Screen cut({12, 0, 14, 239});
    const auto& pieces = cut.draw(image, 10, 20);
    ASSERT_EQ(pieces.size(), 6u);
    // Image columns 2 to 4 remain. The pointer already skips two columns of two bytes, so x0 stays
    // 0.
    EXPECT_EQ(pieces[0], multiple(12, 20, 0, 3, 16));
    EXPECT_EQ(pieces[0].data - image.data(), 5 + 4);
}

TEST(PlainImage, OddFirstColumnHandsTheByteHoldingIt) {
    // 4-bit, 5 wide: row bytes 0x01 0x23 0x40; clip starts at image column 3.
    std::vector<std::uint8_t> pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto image = image_encoder::encodeImage(4, false, 5, 2, pixels, greys(10));
    const std::size_t rowsAt = 6 + 3 * 10;
    Screen s({13, 0, 319, 239});
    const auto& calls = s.draw(image, 10, 0);
    ASSERT_EQ(calls.size(), 2u);
    // Column 3 shares byte 1 with column 2, so the pointer stops at that byte and x0 = 3 says
    // which pixel to begin with. The second row is 3 bytes on, as five 4-bit pixels are padded to
    // whole bytes.
    EXPECT_EQ(calls[0], multiple(13, 0, 3, 2, 4));
    EXPECT_EQ(calls[0].data - image.data(), static_cast<std::ptrdiff_t>(rowsAt + 1));
    EXPECT_EQ(calls[1].data - image.data(), static_cast<std::ptrdiff_t>(rowsAt + 3 + 1));

    FrameBuffer frame;
    mirrorInto(s.display, frame);
    s.draw(image, 10, 0);
    const auto palette = greys(10);
    auto native = [&](int i) {
        const Rgb& c = palette[static_cast<std::size_t>(i)];
        return FrameBuffer::translate(std::uint32_t{c[0]} << 16 | c[1] << 8 | c[2]);
    };
    EXPECT_EQ(frame.at(13, 0), native(3));
    EXPECT_EQ(frame.at(14, 0), native(4));
    EXPECT_EQ(frame.at(13, 1), native(8));
    EXPECT_EQ(frame.at(12, 0), 0); // left of the clip: untouched
}

// A 1-bit image is encoded with an empty palette; set pixels take the foreground and clear ones
// the background. Drawing one image twice with other colours in between would expose a pair kept
// from the first draw.
TEST(Image, OneBitPixelsTakeTheContextsColoursAtEachDraw) {
    const std::vector<std::uint8_t> pixels = {1, 0, 0, 1, 1, 0, 1, 0, 1, 1};
    for (bool compressed : {false, true}) {
        const auto image = image_encoder::encodeImage(1, compressed, 10, 1, pixels, {});
        Screen s;
        FrameBuffer frame;
        mirrorInto(s.display, frame);
        s.context.foreground = 0xF800;
        s.context.background = 0x001F;
        s.draw(image, 300, 5);
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(frame.at(300 + x, 5), pixels[static_cast<std::size_t>(x)] ? 0xF800 : 0x001F);
        }
        s.context.foreground = 0x07E0;
        s.context.background = 0xFFFF;
        s.draw(image, 300, 5);
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(frame.at(300 + x, 5), pixels[static_cast<std::size_t>(x)] ? 0x07E0 : 0xFFFF);
        }
        EXPECT_EQ(s.display.calls().front().args[2], 0); // x0
    }
}

TEST(CompressedStream, ReferenceCornerCases) {
    struct Case {
        const char* name;
        int width;
        std::vector<std::uint8_t> stream;
        std::vector<std::vector<std::uint8_t>> pieces; // bytes per call
    };
    std::vector<std::uint8_t> ramp;
    for (std::uint8_t i = 1; i <= 30; ++i) {
        ramp.push_back(i);
    }
    Stream pastWindow;
    for (std::uint8_t b : ramp) {
        pastWindow.literal(b);
    }
    pastWindow.reference(2, 4); // 30 back: 1 2 3 4, crossing the end of the window
    for (std::uint8_t b = 35; b <= 40; ++b) {
        pastWindow.literal(b);
    }
    // The reference writes window bytes 30 and 31, wraps, and goes on at 0 and 1. It reads bytes 0
    // to 3, and byte 2 still holds 3 when it is copied to byte 0, so the first piece ends in 1, 2
    // and the second begins with 3, 4.
    std::vector<std::uint8_t> firstWindow = ramp;
    firstWindow.insert(firstWindow.end(), {1, 2});
    // Each case is one row of 8-bit pixels, so bytes and pixels match one to one. An overlapping
    // reference must copy byte by byte: after 1, 2 the reference(30, 5) reads two back and meets
    // its own output from its third byte on, giving 1 2 1 2 1 2 1.
    const Case cases[] = {
        {"offset 31 after one literal repeats it",
         10,
         Stream().literal(7).reference(31, 9).bytes(),
         {std::vector<std::uint8_t>(10, 7)}},
        {"reference at stream start gives zeros",
         6,
         Stream().reference(0, 4).literal(9).literal(8).bytes(),
         {{0, 0, 0, 0, 9, 8}}},
        {"overlapping pattern",
         7,
         Stream().literal(1).literal(2).reference(30, 5).bytes(),
         {{1, 2, 1, 2, 1, 2, 1}}},
        {"reference running past the window's end",
         40,
         pastWindow.bytes(),
         {firstWindow, {3, 4, 35, 36, 37, 38, 39, 40}}},
        {"published caption row prefix",
         15,
         {0x18, 0xFF, 0xFF, 0xFF, 0xE9, 0xD4, 0xFF, 0xFF, 0xF0},
         {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
           0xF0}}},
    };
    for (const auto& c : cases) {
        // A previous draw leaves the window full of other bytes: each draw starts from zeros.
        Screen s;
        Stream junk;
        for (int i = 0; i < 32; ++i) {
            junk.literal(0x55);
        }
        s.draw(image8(32, 1, junk.bytes()), 0, 100);
        // The exact-size buffer makes any read past the stream visible to the sanitizer.
        const auto image = image8(c.width, 1, c.stream);
        const auto& calls = s.draw(image, 0, 0);
        ASSERT_EQ(calls.size(), c.pieces.size()) << c.name;
        std::int64_t x = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].bytes, c.pieces[i]) << c.name << " piece " << i;
            EXPECT_EQ(calls[i].args[0], x) << c.name;
            EXPECT_EQ(windowPosition(calls[i]), 0) << c.name;
            // The count moves the expected column on: the 40-wide case has pieces at x 0 and 32,
            // both starting at window byte 0 because the first filled the window.
            x += calls[i].args[3];
        }
    }
}

TEST(CompressedStream, FinalReferenceRunningPastTheEndDrawsTheSame) {
    const auto pixels = captionPixels(29, 22);
    const auto exact = image_encoder::encodeImage(4, true, 29, 22, pixels, greys(16));
    const auto runPast =
        image_encoder::encodeImage(4, true, 29, 22, pixels, greys(16), {.runPastEnd = true});
    // The stream begins after six header bytes and 16 * 3 palette bytes, at 54, and 330 is 22 rows
    // of 15 bytes. Decoding more than that proves that the last reference overshoots; otherwise
    // the two images would test the same thing.
    const auto decoded = image_encoder::decompress(std::span(runPast).subspan(6 + 48), 330);
    ASSERT_GT(decoded.bytes.size(), 330u) << "the fixture must run past the end";
    EXPECT_EQ(decoded.streamBytesRead, runPast.size() - 54);

    Screen a, b;
    a.draw(exact, 3, 4);
    b.draw(runPast, 3, 4);
    ASSERT_EQ(a.display.calls(), b.display.calls());
    for (std::size_t i = 0; i < a.display.calls().size(); ++i) {
        EXPECT_EQ(a.display.calls()[i].bytes, b.display.calls()[i].bytes) << i;
    }
}

// The reference: decode the whole image, then clip each pixel.
FrameBuffer referenceDraw(const FrameBuffer& before, const std::vector<std::uint8_t>& image,
                          const GrContext& context, int x, int y) {
    FrameBuffer frame = before;
    const auto d = image_encoder::decodeImage(image);
    const GrRect& c = context.clip;
    for (int row = 0; row < d.height; ++row) {
        for (int col = 0; col < d.width; ++col) {
            const int sx = x + col;
            const int sy = y + row;
            if (sx < c.xMin || sx > c.xMax || sy < c.yMin || sy > c.yMax) {
                continue;
            }
            const std::uint16_t v = d.pixels[static_cast<std::size_t>(row * d.width + col)];
            std::uint32_t native = v;
            // 1-bit values pick a context colour and 16-bit values are already native; only 4 and
            // 8 bits go through the palette.
            if (d.bpp == 1) {
                native = v ? context.foreground : context.background;
            } else if (d.bpp != 16) {
                const Rgb& e = d.palette[v];
                native = FrameBuffer::translate(std::uint32_t{e[0]} << 16 | e[1] << 8 | e[2]);
            }
            frame.pixelDraw(sx, sy, native);
        }
    }
    return frame;
}

TEST(ImageDifferential, RandomImagesMatchTheReferencePixelForPixel) {
    const int formats[] = {0x01, 0x04, 0x08, 0x81, 0x84, 0x88, 0x10};
    FrameBuffer blank;
    blank.rectFill(0, 0, 319, 239, 0xDEAD); // untouched pixels stand out
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        // Each round has its own generator, so the seed in a failure message is enough to rebuild
        // that case. Adding or moving a pick changes the later picks of a round, and with them the
        // cases the seeds stand for.
        std::mt19937 rng(seed);
        auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(rng); };
        const int format = formats[pick(0, 6)];
        const int bpp = format == 0x10 ? 16 : format & 0x7F;
        const int w = pick(1, pick(0, 3) == 0 ? 90 : 20);
        const int h = pick(1, 24);
        std::vector<std::uint8_t> image;
        if (bpp == 16) {
            std::vector<std::uint16_t> values(static_cast<std::size_t>(w * h));
            for (auto& v : values) {
                v = static_cast<std::uint16_t>(pick(0, 0xFFFF));
            }
            image = image_encoder::encodeImage16(w, h, values);
        } else {
            const int colours = bpp == 1 ? 2 : pick(1, 1 << bpp);
            std::vector<Rgb> palette;
            if (bpp != 1) {
                for (int i = 0; i < colours; ++i) {
                    palette.push_back({static_cast<std::uint8_t>(pick(0, 255)),
                                       static_cast<std::uint8_t>(pick(0, 255)),
                                       static_cast<std::uint8_t>(pick(0, 255))});
                }
            }
            // Runs and repeats, so that compressed streams hold references of every kind.
            std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h));
            std::uint8_t current = 0;
            for (std::size_t i = 0; i < px.size(); ++i) {
                if (pick(0, 3) == 0) {
                    current = static_cast<std::uint8_t>(pick(0, colours - 1));
                }
                px[i] = current;
            }
            image = image_encoder::encodeImage(bpp, (format & 0x80) != 0, w, h, px, palette,
                                               {.runPastEnd = pick(0, 1) == 1});
        }
        Screen s;
        const int x0 = pick(-10, 300);
        const int y0 = pick(-10, 220);
        // The far sides lie 10 to 130 columns and 10 to 50 rows past the start, cut to the screen.
        // Even x0 = -10 with a pick of 0 leaves xMax at 0, so once the minimum is raised to 0 the
        // clip still holds a column.
        s.context.clip = GrRect{static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                                static_cast<std::int16_t>(std::min(319, x0 + 10 + pick(0, 120))),
                                static_cast<std::int16_t>(std::min(239, y0 + 10 + pick(0, 40)))};
        s.context.clip.xMin = static_cast<std::int16_t>(std::max(0, x0));
        s.context.clip.yMin = static_cast<std::int16_t>(std::max(0, y0));
        if (pick(0, 1) == 0) {
            s.context.clip = fake::randomClip<GrRect>(rng); // often against the screen's sides
        }
        s.context.foreground = static_cast<std::uint32_t>(pick(0, 0xFFFF));
        s.context.background = static_cast<std::uint32_t>(pick(0, 0xFFFF));
        // Often with the image's first or last column or row on a side of the clip.
        const GrRect& clip = s.context.clip;
        // The low bound is far enough left for the image to miss the clip, the high bound at least
        // one past its right side. The listed positions put the first or last column on a side:
        // with w = 20 and xMin = 10, x = -9 puts column 19 at 10.
        const int x =
            fake::nearEdges(rng, clip.xMin - w - 5, std::max(clip.xMin + 125, clip.xMax + 1),
                            {clip.xMin, clip.xMax, clip.xMin - w + 1, clip.xMax - w + 1});
        const int y =
            fake::nearEdges(rng, clip.yMin - h - 5, std::max(clip.yMin + 45, clip.yMax + 1),
                            {clip.yMin, clip.yMax, clip.yMin - h + 1, clip.yMax - h + 1});

        FrameBuffer frame = blank;
        mirrorInto(s.display, frame);
        s.draw(image, x, y);
        const FrameBuffer expected = referenceDraw(blank, image, s.context, x, y);
        ASSERT_TRUE(s.display.allInside(s.context.clip)) << "seed " << seed << "\n"
                                                         << s.display.outside(s.context.clip);
        ASSERT_EQ(frame.pixels(), expected.pixels())
            << "seed " << seed << " format " << format << " " << w << "x" << h << " at " << x << ","
            << y;
        // Every call must be the multiple-pixel operation at the image's own depth; matching
        // pixels alone would not show that.
        for (const auto& call : s.display.calls()) {
            ASSERT_EQ(call.op, DisplayOp::PixelDrawMultiple) << "seed " << seed;
            ASSERT_EQ(call.args[4], bpp);
        }
    }
}

TEST(FrameBufferDisplay, DrawsWhatTheMirroredRecorderDraws) {
    // Both host drivers reach the same frame buffer operations, so any drawing gives the same
    // pixels; this checks the wiring of each operation.
    fake::FrameBufferDisplay direct;
    Screen recorded;
    FrameBuffer mirrored;
    mirrorInto(recorded.display, mirrored);
    const auto image =
        image_encoder::encodeImage(4, true, 29, 22, captionPixels(29, 22), greys(16));
    GrContext contexts[2];
    GrContextInit(&contexts[0], &direct.display());
    // The copy keeps its pointer to the recording display, so the loop runs the same drawing once
    // on each driver.
    contexts[1] = recorded.context;
    for (GrContext& c : contexts) {
        c.foreground = c.display->colorTranslate(c.display->displayData, 0x00FF8000);
        c.background = 0x1234;
        const GrRect box{5, 6, 100, 80};
        _GrRectFill(&c, &box);
        c.foreground = 0;
        GrRectDraw(&c, &box);
        c.display->pixelDraw(c.display->displayData, 319, 239, 0xFFFF);
        // Hangs over the corner: 20 of 29 columns and 10 of 22 rows are on the screen, and the
        // outsideWrites check below relies on the clip holding back the rest.
        _GrImageDraw(&c, image.data(), 300, 230);
        const auto one =
            image_encoder::encodeImage(1, false, 3, 1, std::vector<std::uint8_t>{1, 0, 1}, {});
        _GrImageDraw(&c, one.data(), 0, 0);
        c.display->flush(c.display->displayData);
    }
    EXPECT_EQ(direct.frame.pixels(), mirrored.pixels());
    EXPECT_EQ(direct.frame.at(50, 50), FrameBuffer::translate(0x00FF8000));
    // The middle pixel of the 1-bit image is clear and so shows the background.
    EXPECT_EQ(direct.frame.at(1, 0), 0x1234);
    EXPECT_EQ(direct.frame.outsideWrites(), 0u);
    EXPECT_EQ(direct.flushes, 1);
}

} // namespace
