// Context set-up, clipping, lines, outlines and fills against a recording display.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_display.h"
#include "graphics/context.h"
#include "graphics/line.h"
#include "graphics/rectangle.h"

namespace {

using fake::DisplayCall;
using fake::FakeDisplay;
using fake::fill;
using fake::lineH;
using fake::lineV;

constexpr std::int64_t kInk = 0x1234;

// A recording display and a context on it, with the clip and colours set after the initialisation
// that would otherwise reset them. The clip is stored as given, so a test can use a reversed one,
// and the two colours differ, so a shape drawn in the background would not match.
struct Fixture {
    FakeDisplay screen;
    GrContext context{};
    explicit Fixture(GrRect clip = {0, 0, 319, 239}) {
        GrContextInit(&context, &screen.display());
        context.clip = clip;
        context.foreground = kInk;
        context.background = 0x9999;
    }
};

TEST(Context, InitCoversWholeDisplayWithNoColoursOrFont) {
    FakeDisplay screen;
    GrContext context;
    // Fills the context with junk first, so a field that initialisation leaves alone shows up
    // instead of passing as zero by chance.
    std::memset(&context, 0xA5, sizeof context);
    GrContextInit(&context, &screen.display());
    EXPECT_EQ(context.size, 28u);
    EXPECT_EQ(context.display, &screen.display());
    EXPECT_EQ(context.clip.xMin, 0);
    EXPECT_EQ(context.clip.yMin, 0);
    EXPECT_EQ(context.clip.xMax, 319);
    EXPECT_EQ(context.clip.yMax, 239);
    EXPECT_EQ(context.foreground, 0u);
    EXPECT_EQ(context.background, 0u);
    EXPECT_EQ(context.font, nullptr);
    EXPECT_TRUE(screen.calls().empty());
}

TEST(Context, ClipRegionIsLimitedEdgeByEdgeWithoutReordering) {
    struct Case {
        GrRect in, out;
    };
    // Each edge is limited to the display on its own: 320, 240 for both corners becomes the last
    // pixel, 319, 239, while the reversed 5, 6, 3, 2 stays reversed and so still holds no pixel.
    const Case cases[] = {
        {{-5, -1, 400, 300}, {0, 0, 319, 239}},
        {{320, 240, 320, 240}, {319, 239, 319, 239}},
        {{5, 6, 3, 2}, {5, 6, 3, 2}},
        {{319, 239, 319, 239}, {319, 239, 319, 239}},
        {{-32768, -32768, 32767, 32767}, {0, 0, 319, 239}},
        {{10, 20, 100, 200}, {10, 20, 100, 200}},
    };
    for (const auto& c : cases) {
        Fixture f;
        const GrRect in = c.in;
        GrContextClipRegionSet(&f.context, &in);
        EXPECT_EQ(f.context.clip.xMin, c.out.xMin) << c.in.xMin;
        EXPECT_EQ(f.context.clip.yMin, c.out.yMin) << c.in.yMin;
        EXPECT_EQ(f.context.clip.xMax, c.out.xMax) << c.in.xMax;
        EXPECT_EQ(f.context.clip.yMax, c.out.yMax) << c.in.yMax;
        EXPECT_EQ(in.xMin, c.in.xMin); // read, not changed
    }
}

TEST(Context, ClipOfASmallDisplayUsesItsOwnSize) {
    FakeDisplay screen(40, 30);
    GrContext context;
    GrContextInit(&context, &screen.display());
    EXPECT_EQ(context.clip.xMax, 39);
    EXPECT_EQ(context.clip.yMax, 29);
    // One past the last column and row, so limits taken from a 320 x 240 screen would let them
    // through.
    const GrRect big{-1, -1, 40, 30};
    GrContextClipRegionSet(&context, &big);
    EXPECT_EQ(context.clip.xMax, 39);
    EXPECT_EQ(context.clip.yMax, 29);
}

// The arguments in call order. For a horizontal line a and b are the two columns and c the row;
// for a vertical one a is the column and b and c are the two rows.
struct LineCase {
    const char* name;
    std::int32_t a, b, c;
    std::vector<DisplayCall> expected;
};

// Both clip bounds are inclusive and the ends may come in either order: 50 to 5 is sorted and cut
// to give 10 to 50, column 100 is still drawn and 101 is not.
TEST(Lines, HorizontalClippedAgainstClip) {
    const LineCase cases[] = {
        {"cut left", 5, 50, 20, {lineH(10, 50, 20, kInk)}},
        {"swapped", 50, 5, 20, {lineH(10, 50, 20, kInk)}},
        {"wholly left", 5, 9, 20, {}},
        {"wholly right", 101, 150, 20, {}},
        {"one pixel on the edge", 10, 10, 20, {lineH(10, 10, 20, kInk)}},
        {"row above", 10, 50, 19, {}},
        {"row below", 10, 50, 201, {}},
        {"cut right on last row", 50, 150, 200, {lineH(50, 100, 200, kInk)}},
        {"both ends cut", -1000, 1000, 100, {lineH(10, 100, 100, kInk)}},
        {"touches left edge", 0, 10, 50, {lineH(10, 10, 50, kInk)}},
        {"touches right edge", 100, 400, 50, {lineH(100, 100, 50, kInk)}},
        {"far negative, signed compare", -5, -1, 50, {}},
    };
    for (const auto& c : cases) {
        Fixture f({10, 20, 100, 200});
        GrLineDrawH(&f.context, c.a, c.b, c.c);
        EXPECT_EQ(f.screen.calls(), c.expected) << c.name;
    }
}

TEST(Lines, VerticalClippedAgainstClip) {
    const LineCase cases[] = {
        {"swapped, both ends cut", 50, 250, 5, {lineV(50, 20, 200, kInk)}},
        {"column left", 9, 20, 100, {}},
        {"column right", 101, 20, 100, {}},
        {"wholly above", 50, 0, 19, {}},
        {"wholly below", 50, 201, 300, {}},
        {"one pixel", 100, 200, 200, {lineV(100, 200, 200, kInk)}},
        {"inside", 10, 30, 40, {lineV(10, 30, 40, kInk)}},
        {"negative rows", 50, -100, -1, {}},
    };
    for (const auto& c : cases) {
        Fixture f({10, 20, 100, 200});
        GrLineDrawV(&f.context, c.a, c.b, c.c);
        EXPECT_EQ(f.screen.calls(), c.expected) << c.name;
    }
}

TEST(Lines, UseTheForegroundAtTheTimeOfTheCall) {
    Fixture f;
    GrLineDrawH(&f.context, 1, 2, 3);
    f.context.foreground = 77;
    GrLineDrawV(&f.context, 1, 2, 3);
    EXPECT_EQ(f.screen.calls(), (std::vector{lineH(1, 2, 3, kInk), lineV(1, 2, 3, 77)}));
}

// Corners are put in order as well as clipped: 50, 60, 5, 6 spans columns 5 to 50 and rows 6 to
// 60, and is cut to start at 10, 20. Without the ordering its minimum would lie beyond its maximum
// and nothing would be drawn.
TEST(Rectangles, FillOrdersCornersAndClips) {
    struct Case {
        const char* name;
        GrRect rect;
        std::vector<DisplayCall> expected;
    };
    const Case cases[] = {
        {"reversed corners", {50, 60, 5, 6}, {fill(10, 20, 50, 60, kInk)}},
        {"wholly left", {5, 6, 9, 300}, {}},
        {"wholly right", {101, 20, 200, 30}, {}},
        {"wholly above", {10, 0, 20, 19}, {}},
        {"wholly below", {10, 201, 20, 300}, {}},
        {"one pixel", {10, 20, 10, 20}, {fill(10, 20, 10, 20, kInk)}},
        {"screen-sized", {0, 0, 320, 240}, {fill(10, 20, 100, 200, kInk)}},
        {"inside", {30, 40, 31, 41}, {fill(30, 40, 31, 41, kInk)}},
        {"corner of the clip", {100, 200, 500, 500}, {fill(100, 200, 100, 200, kInk)}},
    };
    for (const auto& c : cases) {
        Fixture f({10, 20, 100, 200});
        const GrRect rect = c.rect;
        _GrRectFill(&f.context, &rect);
        EXPECT_EQ(f.screen.calls(), c.expected) << c.name;
        EXPECT_EQ(rect.xMin, c.rect.xMin) << c.name; // the caller's rectangle is untouched
        EXPECT_EQ(rect.xMax, c.rect.xMax) << c.name;
    }
}

// The top edge takes both its corners, the right edge starts a row below, the bottom leaves out
// the right corner and the left fills the rows between. For 10, 20 to 15, 25 that is 6 + 5 + 5 + 4
// = 20 pixels, the number on the border. A single row ends after the top, a single column after
// the right edge, and two rows leave none for the left edge.
TEST(Rectangles, OutlineDrawsEachPixelOnceAndStopsEarlyForThinShapes) {
    struct Case {
        const char* name;
        GrRect rect;
        std::vector<DisplayCall> expected;
    };
    const Case cases[] = {
        {"one pixel", {10, 20, 10, 20}, {lineH(10, 10, 20, kInk)}},
        {"one row", {10, 20, 15, 20}, {lineH(10, 15, 20, kInk)}},
        {"one column", {10, 20, 10, 25}, {lineH(10, 10, 20, kInk), lineV(10, 21, 25, kInk)}},
        {"two rows",
         {10, 20, 15, 21},
         {lineH(10, 15, 20, kInk), lineV(15, 21, 21, kInk), lineH(10, 14, 21, kInk)}},
        {"full",
         {10, 20, 15, 25},
         {lineH(10, 15, 20, kInk), lineV(15, 21, 25, kInk), lineH(10, 14, 25, kInk),
          lineV(10, 21, 24, kInk)}},
        {"two columns",
         {10, 20, 11, 25},
         {lineH(10, 11, 20, kInk), lineV(11, 21, 25, kInk), lineH(10, 10, 25, kInk),
          lineV(10, 21, 24, kInk)}},
    };
    for (const auto& c : cases) {
        Fixture f;
        GrRectDraw(&f.context, &c.rect);
        EXPECT_EQ(f.screen.calls(), c.expected) << c.name;
    }
}

TEST(Rectangles, OutlineEdgesAreClippedEachOnItsOwn) {
    // Clip cuts the left and bottom edges away and shortens the others.
    Fixture f({12, 0, 319, 23});
    // The top edge shrinks to columns 12 to 15 and the right edge to rows 21 to 23. Row 25 and
    // column 10 lie outside, so those edges make no call at all.
    const GrRect rect{10, 20, 15, 25};
    GrRectDraw(&f.context, &rect);
    EXPECT_EQ(f.screen.calls(), (std::vector{lineH(12, 15, 20, kInk), lineV(15, 21, 23, kInk)}));
}

TEST(Rectangles, ReversedClipDrawsNothing) {
    // A clip whose minimum exceeds its maximum holds no pixel.
    const GrRect clips[] = {{50, 20, 10, 200}, {10, 200, 100, 20}, {50, 200, 10, 20}};
    for (const auto& clip : clips) {
        Fixture f(clip);
        const GrRect all{0, 0, 319, 239};
        _GrRectFill(&f.context, &all);
        GrRectDraw(&f.context, &all);
        GrLineDrawH(&f.context, 0, 319, 100);
        // Row 100 and column 30 run between the bounds of each clip, while row 20 and column 10
        // lie exactly on one, where a check against a single side could let the line through.
        GrLineDrawH(&f.context, 0, 319, 20);
        GrLineDrawV(&f.context, 30, 0, 239);
        GrLineDrawV(&f.context, 10, 0, 239);
        EXPECT_EQ(f.screen.calls().size(), 0u);
    }
}

} // namespace
