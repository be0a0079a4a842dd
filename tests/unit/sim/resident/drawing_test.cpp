// The platform's image drawing and rectangle filling over guest records: hand-computed cases,
// the guest-code driver path, reads that stop at the needed bytes, and a comparison with the
// image's own drawing on the same images.
#include <optional>
#include <random>

#include "edge_coordinates.h"
#include "graphics/image.h"
#include "graphics/rectangle.h"
#include "random_image.h"
#include "resident_fixture.h"

namespace fake {
namespace {

using panelsim::DisplayDrivers;
using panelsim::DriverCall;
using panelsim::DriverOp;
using panelsim::GuestRect;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWhite = 0xFFFF;
constexpr std::uint32_t kBlack = 0x0000;

// Gives the palette form that 1-bit spans carry: two little-endian words, the colour for bit 0
// first. For 0x0055 and 0x00AA the bytes are 55 00 00 00 AA 00 00 00.
Bytes le32(std::uint32_t a, std::uint32_t b) {
    Bytes out;
    for (std::uint32_t v : {a, b}) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Base for the drawing tests: draws go through the served entry points, and the driver calls they
// cause are collected in calls for comparison with the expected ones. The helpers build the guest
// records that those entry points take as arguments.
class DrawingTest : public ResidentTest {
  protected:
    DrawingTest() {
        guest.callServed("driverInit1", {1});
        // The image works on its own copy of the driver record.
        display = guest.ram(40);
        // The copy is taken after driverInit1 has run, so it holds the record as that call left
        // it. Contexts point at the copy unless a test passes another display.
        guest.writeBytes(display, guest.bytes(firmware.driverRecordAddress(1), 40));
        // Colour translations are left out so that calls holds just the drawing operations and the
        // tests can compare the whole list or its exact length.
        firmware.setDriverObserver([this](const DriverCall& c) {
            if (c.op != DriverOp::ColorTranslate) {
                calls.push_back(c);
            }
        });
    }
    // Lays out a 28-byte context record: its size at 0, the display's address at 4, the clip as
    // four 16-bit values at 8 to 15, the foreground at 16, the background at 20 and a zero word at
    // 24. Passing 0 for on selects the fixture's display.
    GuestAddress context(GuestRect clip, std::uint32_t fg = kWhite, std::uint32_t bg = kBlack,
                         GuestAddress on = 0) {
        const GuestAddress c = guest.ram(28);
        guest.write32(c, 28);
        guest.write32(c + 4, on == 0 ? display : on);
        panelsim::writeRect(guest, c + 8, clip);
        guest.write32(c + 16, fg);
        guest.write32(c + 20, bg);
        guest.write32(c + 24, 0);
        return c;
    }
    GuestAddress place(const Bytes& bytes) {
        const GuestAddress at = guest.ram(bytes.size());
        guest.writeBytes(at, bytes);
        return at;
    }
    // Served calls take unsigned words, so a negative coordinate travels as its two's complement:
    // -1 becomes 0xFFFFFFFF.
    void draw(GuestAddress ctx, GuestAddress image, std::int32_t x, std::int32_t y) {
        guest.callServed("imageDraw", {ctx, image, static_cast<std::uint32_t>(x),
                                       static_cast<std::uint32_t>(y)});
    }
    // Builds the call a correct draw should report. x and y are the screen position of the first
    // pixel drawn, and x0 is the index of that pixel within data. An image cut in the middle of a
    // byte therefore keeps the whole byte and has x0 above 0.
    static DriverCall span(std::int64_t x, std::int64_t y, std::int64_t x0, std::int64_t count,
                           std::int64_t bpp, Bytes data, Bytes palette) {
        return {1, DriverOp::PixelDrawMultiple, 1, {x, y, x0, count, bpp}, data, palette};
    }

    // The bounds are inclusive, so this covers 320 by 240 pixels.
    static constexpr GuestRect kScreen{0, 0, 319, 239};
    GuestAddress display = 0;
    // Grows over all draws of a test; a test that checks several draws separately has to clear it
    // in between.
    std::vector<DriverCall> calls;
};

TEST_F(DrawingTest, RectFillOrdersCornersAndClips) {
    struct Case {
        GuestRect rect;
        std::optional<GuestRect> filled;
    };
    const GuestAddress ctx = context({10, 20, 100, 200}, 0x1234);
    // A rectangle may name its corners in either order. {50, 60, 5, 6} is first ordered to 5,6 to
    // 50,60 and then cut by the clip to 10,20 to 50,60. Both edges of the clip belong to it, so a
    // fill that ends at x = 10 still draws one column, while one that ends at x = 9 draws nothing.
    for (const Case& c :
         {Case{{50, 60, 5, 6}, GuestRect{10, 20, 50, 60}}, Case{{5, 6, 9, 300}, std::nullopt},
          Case{{10, 20, 10, 20}, GuestRect{10, 20, 10, 20}},
          Case{{0, 0, 320, 240}, GuestRect{10, 20, 100, 200}},
          Case{{101, 20, 400, 30}, std::nullopt},
          Case{{-300, -300, 10, 20}, GuestRect{10, 20, 10, 20}},
          // One row or column on each side of the clip, and one just past it.
          Case{{30, 200, 40, 250}, GuestRect{30, 200, 40, 200}},
          Case{{30, 201, 40, 250}, std::nullopt}, Case{{30, 0, 40, 20}, GuestRect{30, 20, 40, 20}},
          Case{{30, 0, 40, 19}, std::nullopt},
          Case{{100, 50, 150, 60}, GuestRect{100, 50, 100, 60}},
          Case{{0, 50, 10, 60}, GuestRect{10, 50, 10, 60}}, Case{{0, 50, 9, 60}, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << "fill " << c.rect.xMin << "," << c.rect.yMin << ","
                                        << c.rect.xMax << "," << c.rect.yMax);
        calls.clear();
        const GuestAddress rect = guest.ram(8);
        panelsim::writeRect(guest, rect, c.rect);
        guest.callServed("contextRectFill", {ctx, rect});
        // Ordering and clipping must work on a copy, because the record in guest memory belongs to
        // the caller.
        EXPECT_EQ(panelsim::readRect(guest, rect), c.rect) << "the caller's rectangle changed";
        if (!c.filled) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        const GuestRect& f = *c.filled;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0],
                  (DriverCall{
                      1, DriverOp::RectFill, 1, {f.xMin, f.yMin, f.xMax, f.yMax, 0x1234}, {}, {}}));
    }
    // The screen holds the sum of all the cases. The one that covers the whole clip reaches both
    // of its corners, and the pixels one column outside must still be 0.
    EXPECT_EQ(screen.at(10, 20), 0x1234);
    EXPECT_EQ(screen.at(100, 200), 0x1234);
    EXPECT_EQ(screen.at(9, 20), 0);
    EXPECT_EQ(screen.at(101, 200), 0);
    EXPECT_EQ(screen.outsideWrites(), 0u);
}

TEST_F(DrawingTest, ADriverInGuestCodeIsCalledWithItsArgumentsInGuestMemory) {
    // A display record whose operations are the image's own code, not served entries.
    std::vector<GuestRect> fills;
    std::vector<DriverCall> spans;
    const GuestAddress guestDisplay = guest.ram(40);
    // The word at offset 4 of the display record is handed to its operations as their first
    // argument. A distinctive value shows that it comes from this record.
    guest.write32(guestDisplay + 4, 0xD15);
    // Offset 28 holds the fill operation. It gets the address of a rectangle in guest memory,
    // already ordered and clipped, followed by the colour value.
    guest.write32(guestDisplay + 28, guest.code([&](const std::vector<std::uint32_t>& a) {
        EXPECT_EQ(a[0], 0xD15u);
        EXPECT_EQ(a[2], 0x55u);
        fills.push_back(panelsim::readRect(guest, a[1]));
        return 0u;
    }));
    // Offset 16 holds the operation that draws a span. Its arguments 1 to 5 are x, y, x0, count
    // and bits per pixel; 6 and 7 are the guest addresses of the pixel data and of the palette.
    guest.write32(guestDisplay + 16, guest.code([&](const std::vector<std::uint32_t>& a) {
        const auto s = [&](int i) {
            return static_cast<std::int32_t>(a[static_cast<std::size_t>(i)]);
        };
        const Bytes data = guest.bytes(a[6], DisplayDrivers::spanBytes(s(3), s(4), s(5)));
        // The data has to be read before the palette, since the number of palette bytes in use
        // depends on the pixel values found in it.
        const Bytes palette =
            guest.bytes(a[7], DisplayDrivers::paletteBytesUsed(s(3), s(4), s(5), data));
        spans.push_back(span(s(1), s(2), s(3), s(4), s(5), data, palette));
        return 0u;
    }));
    // These are the four little-endian 16-bit values 5, 6, 50 and 60, which the clip cuts to 10,20
    // to 50,60.
    const GuestAddress rect = place({5, 0, 6, 0, 50, 0, 60, 0});
    guest.callServed("contextRectFill", {context({10, 20, 100, 200}, 0x55, 0, guestDisplay), rect});
    EXPECT_EQ(fills, (std::vector<GuestRect>{{10, 20, 50, 60}}));

    // The same compressed and 1-bit images through a served driver and through guest code give
    // the same spans.
    std::mt19937 random(3);
    const GuestAddress caption = place(randomImage(random, 0x84, 29, 22));
    const GuestAddress mono = place(concat({imageHeader(0x01, 10, 2), {0xA0, 0xC0, 0x5F, 0x00}}));
    for (GuestAddress image : {caption, mono}) {
        calls.clear();
        spans.clear();
        // At 1,2 under a clip that starts at 3,3, both images lose their first two columns and
        // their first row, so the comparison includes clipped spans. This draw fills calls through
        // the served driver, and the next one fills spans through the guest code.
        draw(context({3, 3, 30, 30}, 0x1111, 0x2222), image, 1, 2);
        draw(context({3, 3, 30, 30}, 0x1111, 0x2222, guestDisplay), image, 1, 2);
        // Two empty lists would compare equal, so this makes sure that something was drawn.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(spans, calls);
    }
}

TEST_F(DrawingTest, SixteenBitRowsSkipTheRowsAboveTheClip) {
    Bytes pixels(7 * 6 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Multiplying by 7 gives all 84 bytes different values modulo 256, so a row taken from a
        // wrong offset can't match by chance.
        pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    const Bytes image = concat({imageHeader(0x10, 7, 6), pixels});
    // The image starts at y = 20 and the clip at y = 22, so two of its six rows are skipped. A row
    // has 7 * 2 = 14 bytes, which puts the first visible one at 5 + 2 * 14 = 33.
    draw(context({0, 22, 319, 239}), place(image), 10, 20);
    ASSERT_EQ(calls.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t offset = 33 + 14 * i; // rows 2 to 5 after the 5-byte header
        const Bytes row(image.begin() + static_cast<std::ptrdiff_t>(offset),
                        image.begin() + static_cast<std::ptrdiff_t>(offset + 14));
        EXPECT_EQ(calls[i], span(10, 22 + static_cast<std::int64_t>(i), 0, 7, 16, row, {}));
    }
    EXPECT_EQ(screen.at(10, 22), image[33] | image[34] << 8);
}

TEST_F(DrawingTest, PlainFourBitFromAnOddColumnStartsAtTheLowNibble) {
    // 5 x 2, three grey entries; row bytes: 0x01 0x20 0x10 and 0x22 0x11 0x00.
    const Bytes palette = greyPalette(3);
    const Bytes image =
        concat({imageHeader(0x04, 5, 2), palette, {0x01, 0x20, 0x10, 0x22, 0x11, 0x00}});
    // The clip hides column 0. The span then starts at screen column 11 with x0 = 1 and count 4,
    // but still carries all three bytes of the row, because pixel 1 is the low nibble of the first
    // one.
    draw(context({11, 0, 319, 239}), place(image), 10, 20);
    // The palette in the image starts with one byte before its entries, which the driver is not
    // given.
    const Bytes used(palette.begin() + 1, palette.end());
    EXPECT_EQ(calls, (std::vector<DriverCall>{span(11, 20, 1, 4, 4, {0x01, 0x20, 0x10}, used),
                                              span(11, 21, 1, 4, 4, {0x22, 0x11, 0x00}, used)}));
    EXPECT_EQ(screen.at(11, 20), panelsim::FrameBuffer::translate(0x7F7F7F)); // pixel 1 = 1
    EXPECT_EQ(screen.at(12, 20), panelsim::FrameBuffer::translate(0xFFFFFF)); // pixel 2 = 2
    EXPECT_EQ(screen.at(10, 20), 0);                                          // clipped
}

TEST_F(DrawingTest, OneBitImagesTakeTheContextColoursAtEachDraw) {
    // The highest bit is the leftmost pixel: 0xA0 0xC0 sets pixels 0, 2, 8 and 9. Both draws use
    // the same image in guest memory, so colours kept from the first draw would show up in the
    // second.
    const GuestAddress image = place(concat({imageHeader(0x01, 10, 1), {0xA0, 0xC0}}));
    draw(context(kScreen, 0x00AA, 0x0055), image, 0, 0);
    draw(context(kScreen, 0x0011, 0x0022), image, 0, 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], span(0, 0, 0, 10, 1, {0xA0, 0xC0}, le32(0x0055, 0x00AA)));
    EXPECT_EQ(calls[1].palette, le32(0x0022, 0x0011));
    EXPECT_EQ(screen.at(0, 0), 0x00AA);
    EXPECT_EQ(screen.at(1, 0), 0x0055);
    EXPECT_EQ(screen.at(9, 0), 0x00AA);
    EXPECT_EQ(screen.at(1, 1), 0x0022);
}

TEST_F(DrawingTest, CompressedReferencesRepeatFillWithZerosAndRunAcrossTheWindow) {
    const Bytes palette = greyPalette(8);
    // A span's palette reaches as far as the highest pixel value in it, at three bytes an entry:
    // value 7 needs eight entries, value 0 just one.
    const Bytes used7(palette.begin() + 1, palette.begin() + 1 + 3 * 8);
    const Bytes used1(palette.begin() + 1, palette.begin() + 1 + 3);
    // One literal, then offset 31 length 9: the literal ten times.
    draw(context(kScreen), place(concat({imageHeader(0x88, 10, 1), palette, {0x40, 0x07, 0xFF}})),
         0, 0);
    // A reference first: three zero bytes from the empty window.
    draw(context(kScreen), place(concat({imageHeader(0x88, 3, 1), palette, {0x80, 0x01}})), 0, 1);
    EXPECT_EQ(calls, (std::vector<DriverCall>{span(0, 0, 0, 10, 8, Bytes(10, 7), used7),
                                              span(0, 1, 0, 3, 8, Bytes(3, 0), used1)}));

    // 40 bytes: 31 literals 1..31, then the last one nine times; the window fills in the
    // middle of the reference, is shown, and decoding goes on at its start.
    Bytes stream;
    Bytes decoded;
    for (int group = 0; group < 4; ++group) {
        // A flag byte covers eight items, the highest bit first, and a set bit marks a reference.
        // Only the last item of the last group is one, hence 0x01.
        stream.push_back(group == 3 ? 0x01 : 0x00);
        for (int i = 0; i < 8; ++i) {
            const int item = group * 8 + i;
            if (item < 31) {
                stream.push_back(static_cast<std::uint8_t>(item + 1));
                decoded.push_back(static_cast<std::uint8_t>(item + 1));
            } else {
                // The upper five bits of a reference are the offset and the lower three the length
                // less 2. 0xFF is offset 31, the newest byte in the window, and length 7 + 2 = 9.
                stream.push_back(0xFF);
                decoded.insert(decoded.end(), 9, 31);
            }
        }
    }
    const Bytes big = greyPalette(32);
    calls.clear();
    draw(context(kScreen), place(concat({imageHeader(0x88, 40, 1), big, stream})), 100, 50);
    // The window holds 32 bytes. The 31 literals and the first repeated byte fill it and go out as
    // one span; the other eight repeats follow as a second span at x = 100 + 32.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], span(100, 50, 0, 32, 8, Bytes(decoded.begin(), decoded.begin() + 32),
                             Bytes(big.begin() + 1, big.end())));
    EXPECT_EQ(calls[1], span(132, 50, 0, 8, 8, Bytes(8, 31), Bytes(big.begin() + 1, big.end())));
}

TEST_F(DrawingTest, NothingBeyondTheNeededBytesIsRead) {
    const Bytes palette = greyPalette(16);
    // 4 x 4 at 8 bits, all literals: two flag bytes and 16 literals.
    Bytes stream{0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 9, 10, 11, 12, 13, 14, 15, 0};
    const Bytes image = concat({imageHeader(0x88, 4, 4), palette, stream});
    const GuestAddress at = place(image);
    const auto headerBytes = static_cast<GuestAddress>(5 + palette.size());

    // Two rows visible: the flag byte and eight literals are all that is read.
    guest.fenceReads(at + headerBytes + 9, at + static_cast<GuestAddress>(image.size()));
    EXPECT_NO_THROW(draw(context({0, 0, 319, 11}), at, 0, 10));
    EXPECT_EQ(calls.size(), 2u);

    // Wholly outside: not even the palette is read.
    calls.clear();
    // The fence starts right behind the 5-byte header, which is needed to know the image's size.
    // Each of the four draws below misses the clip on a different side by a single row or column.
    guest.fenceReads(at + 5, at + static_cast<GuestAddress>(image.size()));
    EXPECT_NO_THROW(draw(context({10, 0, 319, 239}), at, 6, 0));  // x + w = xMin
    EXPECT_NO_THROW(draw(context({0, 0, 319, 100}), at, 0, 101)); // y > yMax
    EXPECT_NO_THROW(draw(context({0, 10, 319, 239}), at, 0, 6));  // y + h = yMin
    EXPECT_NO_THROW(draw(context({0, 0, 9, 239}), at, 10, 0));    // x > xMax
    EXPECT_TRUE(calls.empty());

    // A plain image hands on only the visible bytes of each row.
    guest.fenceReads(0, 0);
    const Bytes plain = concat({imageHeader(0x08, 4, 3), palette, Bytes(12, 1)});
    const GuestAddress p = place(plain);
    calls.clear();
    // The last visible pixel is column 2 of row 1, at index 1 * 4 + 2 = 6, so the fence can begin
    // at index 7.
    guest.fenceReads(p + 5 + static_cast<GuestAddress>(palette.size()) + 7, p + 64);
    EXPECT_NO_THROW(draw(context({1, 0, 2, 1}), p, 0, 0)); // columns 1-2 of rows 0-1 only
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(DrawingTest, UnknownFormatsAndEmptyImagesDrawNothing) {
    for (const Bytes& image : {concat({imageHeader(0x02, 4, 4), Bytes(16, 0)}),
                               concat({imageHeader(0x90, 4, 4), Bytes(32, 0)}),
                               concat({imageHeader(0x01, 0, 4), Bytes(4, 0)}),
                               concat({imageHeader(0x01, 4, 0), Bytes(4, 0)})}) {
        // The first two images have format bytes that must be ignored although their sizes are
        // valid; the other two have a known format but a width or height of 0.
        draw(context(kScreen), place(image), 0, 0);
    }
    EXPECT_TRUE(calls.empty());
}

// ---- The same draws through the image's own implementation -------------------------------

// A GrDisplay that records every call as the observer reports the model's.
std::vector<DriverCall>* g_recorded = nullptr;

// Copies the bytes out during the call, so a later comparison doesn't depend on how long the
// caller's buffers live. A null palette is recorded as empty, the same form that 16-bit spans have
// in calls.
void recordSpan(void*, int32_t x, int32_t y, int32_t x0, int32_t count, int32_t bpp,
                const uint8_t* data, const uint8_t* palette) {
    const std::size_t bytes = DisplayDrivers::spanBytes(x0, count, bpp);
    Bytes d(data, data + bytes);
    Bytes p;
    if (palette != nullptr) {
        const std::size_t used = DisplayDrivers::paletteBytesUsed(x0, count, bpp, d);
        p.assign(palette, palette + used);
    }
    g_recorded->push_back({1, DriverOp::PixelDrawMultiple, 1, {x, y, x0, count, bpp}, d, p});
}

void recordFill(void*, const GrRect* r, uint32_t value) {
    g_recorded->push_back(
        {1, DriverOp::RectFill, 1, {r->xMin, r->yMin, r->xMax, r->yMax, value}, {}, {}});
}

// Draws the same input twice, once through the image's own C functions on host memory and once
// through the served entry points on guest memory, and expects equal driver calls from both.
class SameAsTheImage : public DrawingTest {
  protected:
    SameAsTheImage() {
        own.width = 320;
        own.height = 240;
        // Just a non-null token: the recording functions ignore this argument, and it must not be
        // dereferenced.
        own.displayData = reinterpret_cast<void*>(1);
        own.pixelDrawMultiple = recordSpan;
        own.rectFill = recordFill;
        // The driver operations are plain function pointers and can't capture the fixture, so they
        // reach its list through this global. It is valid from here until the destructor clears
        // it.
        g_recorded = &recorded;
    }
    ~SameAsTheImage() override { g_recorded = nullptr; }
    // The returned context points at own and must not outlive the fixture.
    GrContext ownContext(GuestRect clip, std::uint32_t fg, std::uint32_t bg) const {
        GrContext c{};
        c.display = &own;
        c.clip = {clip.xMin, clip.yMin, clip.xMax, clip.yMax};
        c.foreground = fg;
        c.background = bg;
        return c;
    }
    // Both lists are cleared first, so one comparison covers exactly one image. Two empty lists
    // count as equal, which is right for an image outside the clip; spansCompared lets the test
    // check afterwards that enough was really drawn.
    void compareImage(const Bytes& image, std::int32_t x, std::int32_t y, GuestRect clip) {
        calls.clear();
        recorded.clear();
        const GrContext c = ownContext(clip, 0x1357, 0x2468);
        _GrImageDraw(&c, image.data(), x, y);
        draw(context(clip, 0x1357, 0x2468), place(image), x, y);
        spansCompared += recorded.size();
        EXPECT_EQ(calls, recorded)
            << "format " << int{image[0]} << " at " << x << "," << y << " clip " << clip.xMin << ","
            << clip.yMin << "," << clip.xMax << "," << clip.yMax;
    }

    GrDisplay own{};
    std::vector<DriverCall> recorded;
    std::size_t spansCompared = 0;
};

// Random well-formed images of every format, at random places and clips.
TEST_F(SameAsTheImage, EveryFormatAtRandomPlaces) {
    // The fixed seed gives the same sequence of random numbers in each run, so a failing round can
    // be repeated.
    std::mt19937 random(20261222);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
    const std::array<std::uint8_t, 7> formats{0x01, 0x04, 0x08, 0x81, 0x84, 0x88, 0x10};
    for (int round = 0; round < 120; ++round) {
        const std::uint8_t format = formats[static_cast<std::size_t>(round) % formats.size()];
        const int w = pick(1, 70);
        const int h = pick(1, 12);
        const Bytes image = randomImage(random, format, w, h);
        const auto clip = fake::randomClip<GuestRect>(random);
        // Mostly overlapping the clip, now and then just outside it; often with the image's
        // first or last column or row on a side of the clip.
        const int x = fake::nearEdges(random, clip.xMin - w, clip.xMax + 1,
                                      {clip.xMin, clip.xMax, clip.xMin - w + 1, clip.xMax - w + 1});
        const int y = fake::nearEdges(random, clip.yMin - h, clip.yMax + 1,
                                      {clip.yMin, clip.yMax, clip.yMin - h + 1, clip.yMax - h + 1});
        compareImage(image, x, y, clip);
    }
    // Guards against a run in which nearly all images fall outside their clips and the comparisons
    // pass on empty lists.
    EXPECT_GT(spansCompared, 200u);
}

TEST_F(SameAsTheImage, RectangleFills) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const auto clip = fake::randomClip<GuestRect>(random);
        const auto rect = fake::randomFill(random, clip);
        calls.clear();
        recorded.clear();
        const GrContext c = ownContext(clip, 0x4321, 0);
        const GrRect r{rect.xMin, rect.yMin, rect.xMax, rect.yMax};
        _GrRectFill(&c, &r);
        const GuestAddress at = guest.ram(8);
        panelsim::writeRect(guest, at, rect);
        guest.callServed("contextRectFill", {context(clip, 0x4321), at});
        // A rectangle that misses the clip must leave both lists empty, so agreement on drawing
        // nothing is checked here as well.
        EXPECT_EQ(calls, recorded)
            << rect.xMin << "," << rect.yMin << "," << rect.xMax << "," << rect.yMax;
    }
}

} // namespace
} // namespace fake
