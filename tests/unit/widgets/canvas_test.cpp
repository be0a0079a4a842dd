// Canvas painting with the real drawing primitives on a recording display.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "fake_display.h"
#include "framework_fixture.h"
#include "graphics/string.h"
#include "platform/display_init.h"
#include "widgets/canvas.h"

namespace widgets_test {
namespace {

using fake::DisplayCall;
using fake::DisplayOp;

// Every character is one 7-pixel glyph: its top-left pixel and the one below are on, the rest
// of the top row off. Only the opaque mode draws that off run.
constexpr uint8_t kGlyph[] = {5, 7, 0x01, 0x60, 0x01};
// Must equal the second byte of kGlyph. The runs there are 1 on, 6 off and 1 on, so the last pixel
// wraps to the start of the second row after seven pixels.
constexpr int32_t kGlyphWidth = 7;
// Taller than the two rows the glyph covers. Vertical placement goes by this height, not by the
// ink, so the expected positions in the tests depend on it.
constexpr int32_t kFontHeight = 14;

GrFont makeFont() {
    GrFont font{};
    font.format = 1;
    font.maxWidth = kGlyphWidth;
    font.height = kFontHeight;
    font.baseline = 11;
    font.data = kGlyph;
    return font; // every offset 0: all characters share the glyph
}
const GrFont kFont = makeFont();

// The three colours must stay different after translation, because drawnIn tells fill, outline and
// text apart by colour alone.
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kOutline = 0x000011;
constexpr uint32_t kText = 0x000022;

// Image drawing through the slot, seen from inside.
struct ImageDraw {
    // A copy, so it keeps the state at the moment of the call even if the canvas changes its
    // context for a later step.
    GrContext context;
    const uint8_t* image;
    int32_t x, y;
    // Doubles as the index of the first display call made after the image, which lets a test check
    // the drawing order.
    std::size_t displayCallsBefore;
};
std::vector<ImageDraw> g_images;
// The image slot is a plain function pointer with no room for a fixture, so the recorder reaches
// the display through this global.
const fake::FakeDisplay* g_display = nullptr;
// Stands in for image drawing and draws nothing, so an image adds no pixel calls to the recording
// display.
void recordImage(const GrContext* context, const uint8_t* image, int32_t x, int32_t y) {
    g_images.push_back({*context, image, x, y, g_display->calls().size()});
}

struct PaintSeen {
    Widget* widget;
    GrContext context;
};
std::vector<PaintSeen> g_paints;
// Copies the context as the canvas hands it over, after its own drawing steps, so tests can read
// the final clip, colours and font.
void recordPaint(Widget* widget, GrContext* context) {
    g_paints.push_back({widget, *context});
}

class CanvasTest : public FrameworkTest {
  protected:
    // The recorders are globals that outlive each test, so they are emptied here. g_display is set
    // before the slot, since recordImage dereferences it.
    CanvasTest() {
        g_images.clear();
        g_paints.clear();
        g_display = &display;
        GrImageDraw = recordImage; // restored by the fake platform
    }
    // The display goes away with the fixture, so the global must not keep pointing at it.
    ~CanvasTest() override { g_display = nullptr; }

    uint32_t native(uint32_t rgb) const { return display.translate(rgb); }

    // Builds a canvas with no tree links whose fields are all set unless a test passes null. Style
    // bits alone then decide what is painted: onPaint is filled in here too, but it needs
    // CANVAS_APP_DRAWN to run.
    CanvasWidget canvas(GrRect position, uint32_t style, const char* text = "0",
                        const uint8_t* image = nullptr) {
        return CanvasWidget{{sizeof(CanvasWidget), nullptr, nullptr, nullptr, &display.display(),
                             position, CanvasMsgProc},
                            style,
                            kWhite,
                            kOutline,
                            kText,
                            &kFont,
                            text,
                            image,
                            recordPaint};
    }
    // The label of the frame: outlined, filled, opaque centred text.
    CanvasWidget label(uint32_t extra = 0) {
        return canvas({23, 51, 81, 91}, CANVAS_VISIBLE | CANVAS_OUTLINE | CANVAS_FILL |
                                            CANVAS_TEXT | CANVAS_TEXT_OPAQUE | extra);
    }

    // Sends the message straight to the canvas procedure, so no widget tree is involved and the
    // result is the canvas's own answer.
    int32_t paint(CanvasWidget& c) { return CanvasMsgProc(&c.base, MSG_PAINT, 0, 0); }

    // Drawing calls in one colour (colour translations left out).
    std::vector<DisplayCall> drawnIn(uint32_t rgb) const {
        // A call is matched by its last argument, which holds the native colour for the line,
        // pixel and fill calls. ColorTranslate has to be left out because its argument is the
        // untranslated colour and could match by chance.
        std::vector<DisplayCall> out;
        for (const auto& call : display.calls()) {
            if (call.op != DisplayOp::ColorTranslate && !call.args.empty() &&
                call.op != DisplayOp::PixelDrawMultiple &&
                static_cast<uint32_t>(call.args.back()) == native(rgb)) {
                out.push_back(call);
            }
        }
        return out;
    }
    // Top-left corner of the text: its first glyph's first pixel is on.
    std::pair<int64_t, int64_t> textOrigin() const {
        const auto calls = drawnIn(kText);
        EXPECT_FALSE(calls.empty()) << "no text drawn";
        // Pairs are held as (y, x), so the minimum prefers the topmost row and then the leftmost
        // pixel in it; the return swaps them back. With no text drawn the test fails and both
        // values stay INT64_MAX.
        std::pair<int64_t, int64_t> origin{INT64_MAX, INT64_MAX};
        for (const auto& call : calls) {
            const int64_t x = call.args[0];
            // A horizontal line is recorded as x1, x2, y, so its row is the third argument. Pixels
            // and vertical lines have y, or the upper y, second.
            const int64_t y = call.op == DisplayOp::LineDrawH ? call.args[2] : call.args[1];
            origin = std::min(origin, std::pair{y, x});
        }
        return {origin.second, origin.first};
    }
    // Lists the RGB values asked for, before translation and in call order.
    std::vector<uint32_t> translations() const {
        std::vector<uint32_t> out;
        for (const auto& call : display.callsOf(DisplayOp::ColorTranslate)) {
            out.push_back(static_cast<uint32_t>(call.args[0]));
        }
        return out;
    }

    fake::FakeDisplay display;
};

bool sameRect(const GrRect& r, GrRect expected) {
    return r.xMin == expected.xMin && r.yMin == expected.yMin && r.xMax == expected.xMax &&
           r.yMax == expected.yMax;
}

// Whether a pixel or line call of the text stays inside a rectangle.
bool drawsInside(const DisplayCall& call, GrRect r) {
    // All four edges belong to the rectangle.
    auto in = [&r](int64_t x, int64_t y) {
        return x >= r.xMin && x <= r.xMax && y >= r.yMin && y <= r.yMax;
    };
    // Text is expected to arrive as pixels and horizontal lines. A translation paints nothing and
    // passes, while any other operation counts as outside, so an unexpected kind of drawing fails
    // the test.
    switch (call.op) {
    case DisplayOp::PixelDraw:
        return in(call.args[0], call.args[1]);
    case DisplayOp::LineDrawH:
        return in(call.args[0], call.args[2]) && in(call.args[1], call.args[2]);
    case DisplayOp::ColorTranslate:
        return true;
    default:
        return false;
    }
}

TEST_F(CanvasTest, LabelFillsOutlinesAndCentresItsTextInsideTheOutline) {
    // CANVAS_APP_DRAWN adds no display calls here, but it lets recordPaint capture the context
    // left after the text.
    CanvasWidget c = label(CANVAS_APP_DRAWN);
    EXPECT_EQ(paint(c), 1);
    const uint32_t o = native(kOutline), f = native(kWhite);
    const auto& calls = display.calls();
    // Stops the test before begin() + 10 could run past the recorded calls.
    ASSERT_GT(calls.size(), 10u);
    const std::vector<DisplayCall> shapes(calls.begin(), calls.begin() + 10);
    // The fill covers the whole position, border included, so the outline has to follow it. The
    // four edges share no pixel: the right one starts at row 52, below the top edge, the bottom
    // one stops at column 80, and the left one runs from row 52 to 90.
    EXPECT_EQ(shapes, (std::vector<DisplayCall>{
                          {DisplayOp::ColorTranslate, {kOutline}},
                          fake::lineH(23, 23, 51, o), // the corner pixel comes first
                          {DisplayOp::ColorTranslate, {kWhite}},
                          fake::fill(23, 51, 81, 91, f),
                          {DisplayOp::ColorTranslate, {kOutline}},
                          fake::lineH(23, 81, 51, o),
                          fake::lineV(81, 52, 91, o),
                          fake::lineH(23, 80, 91, o),
                          fake::lineV(23, 52, 90, o),
                          {DisplayOp::ColorTranslate, {kText}},
                      }));
    // cx = 23 + 59 / 2 = 52, cy = 51 + 41 / 2 = 71; the text is 7 wide, the font 14 high.
    EXPECT_EQ(textOrigin(), (std::pair<int64_t, int64_t>{49, 64}));
    // The shapes took the first ten calls, so the rest belong to the text. The outline takes one
    // pixel off each side of the clip, which turns {23, 51, 81, 91} into {24, 52, 80, 90}.
    for (std::size_t i = 10; i < calls.size(); ++i) {
        EXPECT_TRUE(drawsInside(calls[i], {24, 52, 80, 90})) << calls[i];
    }
    ASSERT_EQ(g_paints.size(), 1u);
    EXPECT_TRUE(sameRect(g_paints[0].context.clip, {24, 52, 80, 90}));
    EXPECT_EQ(g_paints[0].context.font, &kFont);
    EXPECT_EQ(g_paints[0].context.foreground, native(kText));
    EXPECT_EQ(g_paints[0].context.background, native(kWhite));
    EXPECT_EQ(g_paints[0].widget, &c.base);
}

// The style is added to CANVAS_VISIBLE and CANVAS_TEXT; x and y are the expected top-left corner
// of the glyph.
struct AlignCase {
    const char* name;
    GrRect position;
    uint32_t style;
    int64_t x, y;
};

class CanvasAlignTest : public CanvasTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(CanvasAlignTest, TextIsPlacedAgainstTheClipOrCentred) {
    CanvasWidget c = canvas(GetParam().position, CANVAS_VISIBLE | CANVAS_TEXT | GetParam().style);
    paint(c);
    EXPECT_EQ(textOrigin(), (std::pair<int64_t, int64_t>{GetParam().x, GetParam().y}));
}

// Sets opposite edges at once. The expected results show left winning over right and top over
// bottom.
constexpr uint32_t kAllFour =
    CANVAS_TEXT_LEFT | CANVAS_TEXT_RIGHT | CANVAS_TEXT_TOP | CANVAS_TEXT_BOTTOM;

// Right and bottom subtract the text size from the clip edge. With an outline that is 80 - 7 = 73
// and 90 - 14 = 76; without one, 81 - 7 = 74 and 91 - 14 = 77. Since the edge is itself part of
// the clip, one pixel stays free beside the text. Centring subtracts the halves, rounded down: 52
// - 3 = 49 and 71 - 7 = 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanvasAlignTest,
    ::testing::Values(
        AlignCase{"Centred", {23, 51, 81, 91}, CANVAS_OUTLINE, 49, 64},
        AlignCase{"RightBottom",
                  {23, 51, 81, 91},
                  CANVAS_OUTLINE | CANVAS_TEXT_RIGHT | CANVAS_TEXT_BOTTOM,
                  73,
                  76},
        AlignCase{"LeftTop",
                  {23, 51, 81, 91},
                  CANVAS_OUTLINE | CANVAS_TEXT_LEFT | CANVAS_TEXT_TOP,
                  24,
                  52},
        AlignCase{"AllFour", {23, 51, 81, 91}, CANVAS_OUTLINE | kAllFour, 24, 52},
        AlignCase{"RightOnly", {23, 51, 81, 91}, CANVAS_OUTLINE | CANVAS_TEXT_RIGHT, 73, 64},
        AlignCase{"BottomOnly", {23, 51, 81, 91}, CANVAS_OUTLINE | CANVAS_TEXT_BOTTOM, 49, 76},
        AlignCase{"NoOutlineLeftTop", {23, 51, 81, 91}, CANVAS_TEXT_LEFT | CANVAS_TEXT_TOP, 23, 51},
        AlignCase{"NoOutlineRightBottom",
                  {23, 51, 81, 91},
                  CANVAS_TEXT_RIGHT | CANVAS_TEXT_BOTTOM,
                  74,
                  77},
        // Off the display's top-left: the edges are the position limited to the display.
        AlignCase{"NoOutlineLimitedLeftTop", {-10, -5, 40, 30}, kAllFour, 0, 0},
        AlignCase{"NoOutlineLimitedRightBottom",
                  {300, 200, 400, 300},
                  CANVAS_TEXT_RIGHT | CANVAS_TEXT_BOTTOM,
                  319 - kGlyphWidth,
                  239 - kFontHeight},
        // Centring uses the stored position, not the limited clip: cx = -10 + 51 / 2 = 15.
        AlignCase{"CentredOnUnlimitedPosition", {-10, -5, 40, 30}, 0, 15 - 3, 13 - 7}),
    [](const ::testing::TestParamInfo<AlignCase>& param) { return std::string(param.param.name); });

// The position is the canvas's, width and height go into the image header, and x and y are where
// the image's top-left corner is expected.
struct CentreCase {
    const char* name; // the case's name in the test list
    GrRect position;
    uint16_t width, height;
    int32_t x, y;
};

class CanvasImageTest : public CanvasTest, public ::testing::WithParamInterface<CentreCase> {};

TEST_P(CanvasImageTest, ImageIsCentredOnThePosition) {
    const auto& tc = GetParam();
    // The header holds the format and then each dimension low byte first. A width of 261 is stored
    // as 5, 1, so reading the low byte alone would place the image as if it were 5 wide. The
    // recorder never decodes the pixels, so one byte after the header will do.
    const uint8_t image[] = {0x01,
                             static_cast<uint8_t>(tc.width & 0xFF),
                             static_cast<uint8_t>(tc.width >> 8),
                             static_cast<uint8_t>(tc.height & 0xFF),
                             static_cast<uint8_t>(tc.height >> 8),
                             0};
    CanvasWidget c = canvas(tc.position, CANVAS_VISIBLE | CANVAS_IMAGE, nullptr, image);
    paint(c);
    ASSERT_EQ(g_images.size(), 1u);
    EXPECT_EQ(g_images[0].image, image);
    EXPECT_EQ(g_images[0].x, tc.x);
    EXPECT_EQ(g_images[0].y, tc.y);
}

// The centre is xMin + (xMax - xMin + 1) / 2, and half the image size is subtracted from it. For
// {0, 0, 9, 9} and a 7 x 5 image that is 5 - 3 = 2 and 5 - 2 = 3. An image larger than the canvas
// starts outside it: 120 - 150 = -30. For {10, 10, 6, 6} the size is -3, which halves to -1 and
// gives 9; rounding down would give 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanvasImageTest,
    ::testing::Values(CentreCase{"EvenCanvasOddImage", {0, 0, 9, 9}, 7, 5, 2, 3}, // cx 5, cy 5
                      CentreCase{"OddCanvasOddImage", {0, 0, 8, 8}, 7, 5, 1, 2},  // cx 4, cy 4
                      CentreCase{"OnePixelImage", {0, 0, 9, 9}, 1, 1, 5, 5},      // no halves
                      CentreCase{"NegativeCorner", {-9, -9, 0, 0}, 0, 0, -4, -4}, // negative
                      // Both bytes of each dimension count.
                      CentreCase{"DimensionsAboveOneByte", {0, 0, 319, 239}, 261, 300, 30, -30},
                      // Unordered: the division truncates toward zero.
                      CentreCase{"UnorderedCorners", {10, 10, 6, 6}, 0, 0, 9, 9}),
    caseName<CentreCase>);

TEST_F(CanvasTest, ImageTakesTextAndFillColoursAndComesBeforeTheText) {
    const uint8_t image[] = {0x01, 7, 0, 5, 0, 0};
    // The outline is on so that the clip shrinks to {1, 1, 8, 8} before the image is drawn, and
    // the left and top text lands on that clip's corner.
    CanvasWidget c = canvas({0, 0, 9, 9},
                            CANVAS_VISIBLE | CANVAS_OUTLINE | CANVAS_IMAGE | CANVAS_TEXT |
                                CANVAS_TEXT_LEFT | CANVAS_TEXT_TOP,
                            "0", image);
    paint(c);
    ASSERT_EQ(g_images.size(), 1u);
    const ImageDraw& drawn = g_images[0];
    EXPECT_EQ(drawn.context.foreground, native(kText));
    EXPECT_EQ(drawn.context.background, native(kWhite));
    EXPECT_TRUE(sameRect(drawn.context.clip, {1, 1, 8, 8}));
    EXPECT_EQ(drawn.context.display, &display.display());
    // Every text pixel is drawn after the image.
    const auto& calls = display.calls();
    // Goes through the calls made before the image, which may hold the outline but no pixel in the
    // text colour. Translations are skipped because their argument is not a native colour.
    for (std::size_t i = 0; i < drawn.displayCallsBefore; ++i) {
        if (calls[i].op != DisplayOp::ColorTranslate) {
            EXPECT_NE(static_cast<uint32_t>(calls[i].args.back()), native(kText)) << i;
        }
    }
    EXPECT_EQ(textOrigin(), (std::pair<int64_t, int64_t>{1, 1}));
}

std::vector<std::pair<GrContext, GrRect>> g_fills;
// Copies both arguments and draws nothing, so a fill that reaches the display must have bypassed
// the slot.
void recordFill(const GrContext* context, const GrRect* rect) {
    g_fills.push_back({*context, *rect});
}

TEST_F(CanvasTest, FillGoesThroughTheSlotWithThePositionAndTheUnshrunkClip) {
    // The fixture doesn't clear this list, so the test has to.
    g_fills.clear();
    GrRectFill = recordFill; // the platform's fill once bound; restored by the fake platform
    CanvasWidget c = canvas({-4, 51, 81, 300}, CANVAS_VISIBLE | CANVAS_OUTLINE | CANVAS_FILL);
    paint(c);
    ASSERT_EQ(g_fills.size(), 1u);
    // The rectangle arrives as stored, from -4 to 300, and it is the clip that is limited to the
    // 320 x 240 display. The clip still reaches column 81 and row 51 although an outline is set,
    // because it has not been shrunk when the fill runs.
    EXPECT_TRUE(sameRect(g_fills[0].second, {-4, 51, 81, 300}));
    EXPECT_TRUE(sameRect(g_fills[0].first.clip, {0, 51, 81, 239}));
    EXPECT_EQ(g_fills[0].first.foreground, native(kWhite));
    EXPECT_TRUE(display.callsOf(DisplayOp::RectFill).empty());
}

TEST_F(CanvasTest, OpaqueTextPaintsItsOffPixelsInTheFillColour) {
    for (bool opaque : {false, true}) {
        // Calls pile up on the display, so the opaque pass would otherwise also see those of the
        // first pass.
        display.clear();
        CanvasWidget c = canvas({0, 0, 49, 49},
                                CANVAS_VISIBLE | CANVAS_TEXT | (opaque ? CANVAS_TEXT_OPAQUE : 0u));
        paint(c);
        // Nothing else uses the fill colour here: no fill bit.
        EXPECT_EQ(drawnIn(kWhite).empty(), !opaque) << "opaque " << opaque;
        EXPECT_FALSE(drawnIn(kText).empty());
    }
}

TEST_F(CanvasTest, EveryColourIsTranslatedAtEachUse) {
    CanvasWidget c = label();
    const uint8_t image[] = {0x01, 1, 0, 1, 0, 0};
    c.style |= CANVAS_IMAGE;
    c.image = image;
    paint(c);
    // In order, these are the corner pixel, the fill, the outline, then text and fill colour for
    // the image, and the same pair again for the text. Reusing an earlier translation would
    // shorten the list.
    EXPECT_EQ(translations(),
              (std::vector<uint32_t>{kOutline, kWhite, kOutline, kText, kWhite, kText, kWhite}));
}

TEST_F(CanvasTest, InvisibleCanvasAnswersPaintAndDrawsNothing) {
    const uint8_t image[] = {0x01, 1, 0, 1, 0, 0};
    CanvasWidget c = label(CANVAS_IMAGE | CANVAS_APP_DRAWN);
    c.image = image;
    // Clears just the visible bit after everything else is set up, so any drawing could only come
    // from that bit being ignored. The answer stays 1, which means an invisible canvas still
    // counts as having handled the message.
    c.style &= ~uint32_t{CANVAS_VISIBLE};
    EXPECT_EQ(paint(c), 1);
    EXPECT_TRUE(display.calls().empty());
    EXPECT_TRUE(g_images.empty());
    EXPECT_TRUE(g_paints.empty());
}

TEST_F(CanvasTest, FullScreenAppDrawnCanvasHandsOverAPlainContext) {
    // Neither fill, outline, text nor image is asked for, so no step sets a colour or font and the
    // context keeps its zeros. Null font and text are harmless here because their bit is clear.
    CanvasWidget c = canvas({0, 0, 319, 239}, CANVAS_VISIBLE | CANVAS_APP_DRAWN);
    c.font = nullptr;
    c.text = nullptr;
    EXPECT_EQ(paint(c), 1);
    EXPECT_TRUE(display.calls().empty());
    ASSERT_EQ(g_paints.size(), 1u);
    const GrContext& context = g_paints[0].context;
    EXPECT_TRUE(sameRect(context.clip, {0, 0, 319, 239}));
    EXPECT_EQ(context.foreground, 0u);
    EXPECT_EQ(context.background, 0u);
    EXPECT_EQ(context.font, nullptr);
    EXPECT_EQ(context.display, &display.display());
    EXPECT_EQ(context.size, kGrContextPanelSize);
}

TEST_F(CanvasTest, OutlineAloneLeavesTheClipWholeForOnPaint) {
    // It takes text or an image to shrink the clip; an outline by itself leaves the border inside
    // the area handed to onPaint. The foreground is still the outline colour because no later step
    // replaced it.
    CanvasWidget c = canvas({23, 51, 81, 91}, CANVAS_VISIBLE | CANVAS_OUTLINE | CANVAS_APP_DRAWN);
    paint(c);
    ASSERT_EQ(g_paints.size(), 1u);
    EXPECT_TRUE(sameRect(g_paints[0].context.clip, {23, 51, 81, 91}));
    EXPECT_EQ(g_paints[0].context.foreground, native(kOutline));
    EXPECT_EQ(g_paints[0].context.font, nullptr);
}

// Paints the same label with and without the bit and compares the complete call lists, so even an
// extra colour translation would show.
TEST_F(CanvasTest, LabelBitChangesNothing) {
    CanvasWidget plain = label(CANVAS_APP_DRAWN);
    paint(plain);
    const auto withoutBit = display.calls();
    display.clear();
    CanvasWidget marked = label(CANVAS_APP_DRAWN | CANVAS_LABEL);
    paint(marked);
    EXPECT_EQ(display.calls(), withoutBit);
    ASSERT_EQ(g_paints.size(), 2u);
    EXPECT_TRUE(sameRect(g_paints[1].context.clip, {24, 52, 80, 90}));
}

TEST_F(CanvasTest, MissingFieldsDropOnlyTheirOwnStep) {
    const uint8_t image[] = {0x01, 1, 0, 1, 0, 0};
    const uint32_t all = CANVAS_TEXT | CANVAS_IMAGE | CANVAS_APP_DRAWN;
    struct Case {
        const char* missing;
        // The lambdas capture nothing, so they convert to plain function pointers and each case
        // can say which field it removes.
        void (*clear)(CanvasWidget&);
        bool text, image, onPaint;
    };
    // Text needs both a font and a string, so dropping either one stops the text and leaves the
    // image and onPaint as they were.
    const Case cases[] = {
        {"font", [](CanvasWidget& c) { c.font = nullptr; }, false, true, true},
        {"text", [](CanvasWidget& c) { c.text = nullptr; }, false, true, true},
        {"image", [](CanvasWidget& c) { c.image = nullptr; }, true, false, true},
        {"onPaint", [](CanvasWidget& c) { c.onPaint = nullptr; }, true, true, false},
    };
    // The canvas is rebuilt and all records emptied for each case, so one missing field can't
    // carry over into the next.
    for (const auto& tc : cases) {
        display.clear();
        g_images.clear();
        g_paints.clear();
        CanvasWidget c = label(all);
        c.image = image;
        tc.clear(c);
        EXPECT_EQ(paint(c), 1) << tc.missing;
        EXPECT_EQ(drawnIn(kText).empty(), !tc.text) << tc.missing;
        EXPECT_EQ(g_images.size(), tc.image ? 1u : 0u) << tc.missing;
        EXPECT_EQ(g_paints.size(), tc.onPaint ? 1u : 0u) << tc.missing;
        EXPECT_EQ(display.callsOf(DisplayOp::RectFill).size(), 1u) << tc.missing;
    }
}

TEST_F(CanvasTest, MissingTextAndImageStillShrinkTheClipForOnPaint) {
    CanvasWidget c = label(CANVAS_IMAGE | CANVAS_APP_DRAWN);
    // The text bit remains set while its pointer is null. The bits decide the clip and the
    // pointers decide the drawing, so an application sees the same area either way.
    c.text = nullptr;
    paint(c);
    EXPECT_TRUE(drawnIn(kText).empty());
    EXPECT_TRUE(g_images.empty());
    ASSERT_EQ(g_paints.size(), 1u);
    // onPaint sees the clip the bits ask for, whichever fields are missing.
    EXPECT_TRUE(sameRect(g_paints[0].context.clip, {24, 52, 80, 90}));
}

// A canvas record whose fields from one field on lie on a page that cannot be read: painting
// faults if it reads any of them.
class CutRecord {
  public:
    // Maps two pages, makes the second unreadable, and places the record so that the byte at cutAt
    // is the first one on it. With 4096-byte pages and a cut at 64, the record starts at byte
    // 4032. cutAt must not exceed a page and should be the offset of a pointer field, so that the
    // record's start stays aligned.
    CutRecord(const CanvasWidget& record, std::size_t cutAt)
        : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* map =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // An EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor doesn't allow.
        EXPECT_NE(map, MAP_FAILED);
        base_ = static_cast<unsigned char*>(map);
        EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
        unsigned char* at = base_ + page_ - cutAt;
        // Copies just the readable part; one byte more would already fault on the protected page.
        std::memcpy(at, &record, cutAt);
        canvas_ = reinterpret_cast<CanvasWidget*>(at);
    }
    ~CutRecord() { munmap(base_, 2 * page_); }
    // A copy would unmap the same pages a second time.
    CutRecord(const CutRecord&) = delete;
    CutRecord& operator=(const CutRecord&) = delete;
    // The reference is valid while this object lives, as the destructor unmaps the memory behind
    // it.
    CanvasWidget& canvas() { return *canvas_; }

  private:
    std::size_t page_;
    unsigned char* base_ = nullptr;
    CanvasWidget* canvas_ = nullptr;
};

TEST_F(CanvasTest, FieldsWhoseBitIsClearAreNotRead) {
    static const uint8_t image[] = {0x01, 1, 0, 1, 0, 0};
    struct Case {
        const char* unread; // this field and the ones after it
        std::size_t cutAt;
        uint32_t style;
        bool text, image;
    };
    const uint32_t box = CANVAS_VISIBLE | CANVAS_OUTLINE | CANVAS_FILL;
    // The fields lie in the order font, text, image, onPaint, so each row makes one field and
    // those after it unreadable and sets the bits for the fields before it. The first row
    // therefore paints a plain box with no font, and the last leaves onPaint alone out of reach.
    const Case cases[] = {
        {"font", offsetof(CanvasWidget, font), box, false, false},
        {"image", offsetof(CanvasWidget, image), box | CANVAS_TEXT, true, false},
        {"onPaint", offsetof(CanvasWidget, onPaint), box | CANVAS_TEXT | CANVAS_IMAGE, true, true},
    };
    for (const auto& tc : cases) {
        display.clear();
        g_images.clear();
        g_paints.clear();
        CanvasWidget record = canvas({23, 51, 81, 91}, tc.style, "0", image);
        // Reading a field past the cut kills the test process with a signal instead of failing an
        // expectation, so getting through the paint is itself the main check.
        CutRecord cut(record, tc.cutAt);
        EXPECT_EQ(paint(cut.canvas()), 1) << tc.unread;
        EXPECT_EQ(display.callsOf(DisplayOp::RectFill).size(), 1u) << tc.unread;
        EXPECT_EQ(drawnIn(kText).empty(), !tc.text) << tc.unread;
        EXPECT_EQ(g_images.size(), tc.image ? 1u : 0u) << tc.unread;
        EXPECT_TRUE(g_paints.empty()) << tc.unread;
    }
}

// The label is visible and has everything it needs to draw, so the empty records come from the
// message and not from the style. A result of 0 tells the sender that the canvas did not handle
// it.
TEST_F(CanvasTest, OtherMessagesAreNotHandled) {
    CanvasWidget c = label(CANVAS_APP_DRAWN);
    for (uint32_t message : {uint32_t{MSG_CHECK_IO}, uint32_t{MSG_PTR_DOWN}, uint32_t{MSG_PTR_MOVE},
                             uint32_t{MSG_PTR_UP}, 99u}) {
        EXPECT_EQ(CanvasMsgProc(&c.base, message, 1, 2), 0) << message;
    }
    EXPECT_TRUE(display.calls().empty());
    EXPECT_TRUE(g_paints.empty());
}

TEST_F(CanvasTest, PaintWithStopEndsAtTheFirstCanvasEvenIfInvisible) {
    CanvasWidget hidden = label();
    hidden.style &= ~uint32_t{CANVAS_VISIBLE};
    CanvasWidget shown = label();
    WidgetAdd(&g_sRoot, &hidden.base);
    WidgetAdd(&g_sRoot, &shown.base);
    // The last argument asks the send to stop at the first widget that answers nonzero. The hidden
    // canvas answers 1 and comes first, so the shown one is never reached and nothing is drawn.
    EXPECT_EQ(WidgetMessageSendPreOrder(&g_sRoot, MSG_PAINT, 0, 0, 1), 1);
    EXPECT_TRUE(display.calls().empty());
    // Without stopping, the message goes on to the shown canvas, which paints, and the send
    // returns 0 although both canvases answered 1.
    EXPECT_EQ(WidgetMessageSendPreOrder(&g_sRoot, MSG_PAINT, 0, 0, 0), 0);
    EXPECT_FALSE(display.calls().empty());
}

} // namespace
} // namespace widgets_test
