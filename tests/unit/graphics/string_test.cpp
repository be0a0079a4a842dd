// Measuring and drawing text: glyph lookup, both encodings, opaque and transparent runs, and
// the clip at each edge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text_fixture.h"

namespace text_test {
namespace {

using fake::DisplayCall;
using fake::DisplayOp;
using fake::lineH;
using fake::pixel;

// A length can end the count early but not carry it past the terminator: "AI0" is 10 + 4 + 7 = 21
// for lengths 3 and 7, and 14 for 2. Negative lengths, -7 as well as -1, run to the terminator. A
// code without a glyph counts as the period's 2.
TEST(StringWidth, SumsGlyphWidthsUpToLengthOrTerminator) {
    struct Case {
        const char* text;
        std::int32_t length;
        std::int32_t width;
    };
    const Case cases[] = {
        {"A.", -1, 12},  {"AI0", -1, 21},     {"AI0", 2, 14},  {"AI0", 3, 21},     {"AI0", 7, 21},
        {"AI0", 0, 0},   {"", -1, 0},         {"", 5, 0},      {"AI0", -7, 21},    {"\x01", -1, 2},
        {"\x7F", -1, 2}, {"\x80", -1, 2},     {"\xFF", -1, 2}, {"A\037A", -1, 22}, {" ", -1, 6},
        {"~", -1, 5},    {"W|", -1, 14 + 14},
    };
    TextFixture f;
    for (const auto& c : cases) {
        EXPECT_EQ(GrStringWidthGet(&f.context, c.text, c.length), c.width)
            << '"' << c.text << "\" length " << c.length;
    }
    EXPECT_TRUE(f.screen.calls().empty());
}

TEST(StringDraw, CodesWithoutGlyphDrawAsPeriod) {
    TextFixture f;
    for (const bool opaque : {false, true}) {
        const auto period = f.draw(".", 30, 40, opaque);
        // Compares call lists, not pictures, so each code must also split its runs as the period
        // does.
        for (const char* code : {"\x01", "\x1F", "\x7F", "\x80", "\xFF"}) {
            EXPECT_EQ(f.draw(code, 30, 40, opaque), period)
                << "code " << int(static_cast<unsigned char>(code[0]));
        }
    }
}

TEST(StringDraw, SpaceIsInvisibleTransparentAndFillsItsCellOpaque) {
    TextFixture f;
    EXPECT_TRUE(f.draw(" ", 50, 60, false).empty());
    // The pen still moves on by the space's width.
    EXPECT_EQ(f.draw(" I", 50, 60, false), f.draw("I", 56, 60, false));

    std::vector<DisplayCall> cell;
    // The cell is 6 columns by 14 rows, 84 off pixels. 13 full rows take 78 of the escape's 80, so
    // 2 spill into the last row.
    for (int row = 0; row < 13; ++row) {
        cell.push_back(lineH(50, 55, 60 + row, kPaper));
    }
    cell.push_back(lineH(50, 51, 73, kPaper)); // the rest of the escape's 80 pixels
    cell.push_back(lineH(52, 55, 73, kPaper)); // the next byte's 4
    EXPECT_EQ(f.draw(" ", 50, 60, true), cell);
}

TEST(StringDraw, PeriodRunsBecomeLinesAndSinglePixels) {
    TextFixture f;
    EXPECT_EQ(f.draw(".", 7, 9, false), std::vector<DisplayCall>{pixel(7, 19, kInk)});

    // 20 off pixels come before the on pixel and 7 after it, 28 for the 2 by 14 cell. The 20
    // arrive as 15 and 5, and runs are not merged, so row 7 takes two single pixels instead of a
    // line.
    std::vector<DisplayCall> opaque;
    for (int row = 0; row < 7; ++row) {
        opaque.push_back(lineH(7, 8, 9 + row, kPaper));
    }
    opaque.push_back(pixel(7, 16, kPaper)); // the 15th off pixel opens row 7
    opaque.push_back(pixel(8, 16, kPaper)); // the next run of 5 finishes it ...
    opaque.push_back(lineH(7, 8, 17, kPaper));
    opaque.push_back(lineH(7, 8, 18, kPaper));
    opaque.push_back(pixel(7, 19, kInk)); // ... before the one on pixel
    opaque.push_back(pixel(8, 19, kPaper));
    for (int row = 11; row < 14; ++row) {
        opaque.push_back(lineH(7, 8, 9 + row, kPaper));
    }
    EXPECT_EQ(f.draw(".", 7, 9, true), opaque);
}

TEST(StringDraw, FirstRowOfCapitalA) {
    TextFixture f;
    const auto calls = f.draw("A", 10, 20, true);
    const std::vector<DisplayCall> start = {lineH(10, 13, 20, kPaper), pixel(14, 20, kInk),
                                            lineH(15, 19, 20, kPaper), lineH(10, 12, 21, kPaper)};
    // Has to be fatal: taking four calls from a shorter list would step past its end.
    ASSERT_GE(calls.size(), start.size());
    EXPECT_EQ(std::vector<DisplayCall>(calls.begin(), calls.begin() + 4), start);
}

TEST(StringDraw, LeavesTheCallersContextAsItWas) {
    TextFixture f;
    const GrContext before = f.context;
    f.draw("AI0 1234567890", 3, 4, true);
    // Compares the raw bytes of the whole context, so a field changed while drawing and not put
    // back shows. The check after it rules out a draw that did nothing.
    EXPECT_EQ(std::memcmp(&before, &f.context, sizeof before), 0);
    EXPECT_FALSE(f.screen.calls().empty());
}

TEST(StringDraw, LengthLimitsTheCharactersDrawn) {
    TextFixture f;
    // The third character must leave no trace, not even background. Negative lengths, here -3
    // against the default -1, mean up to the terminator.
    EXPECT_EQ(f.draw("AI0", 5, 5, true, 2), f.draw("AI", 5, 5, true));
    EXPECT_EQ(f.draw("AI0", 5, 5, true, -3), f.draw("AI0", 5, 5, true));
    EXPECT_TRUE(f.draw("AI0", 5, 5, true, 0).empty());
    EXPECT_TRUE(f.draw("", 5, 5, true).empty());
}

TEST(StringDraw, ClipCutsColumnsRowsAndEndsTheText) {
    // Clip edges are inclusive. "A" spans columns 5 to 14, so the left edge at 12 cuts inside a
    // glyph.
    const GrRect clip = {12, 8, 60, 15};
    TextFixture f(&g_sFontCm14, clip);
    const std::string text = "AI0 1234567890";
    for (const bool opaque : {false, true}) {
        f.draw(text, 5, 5, opaque);
        EXPECT_EQ(f.screen.outside(clip), "");
        const Picture expected = referencePaint(f.context, text, -1, 5, 5, opaque);
        EXPECT_EQ(f.painted(), expected) << f.painted().firstDifference(expected);
    }
    // Opaque cells are cut exactly at the clip's edges and its rows: screen rows 8 to 15 are
    // cell rows 3 to 10.
    bool leftEdge = false, rightEdge = false;
    // The recording still holds the opaque draw, the last of the loop, since draw() clears it
    // first. With no lines recorded, these start values make the checks below fail.
    std::int64_t top = 1000, bottom = -1;
    for (const auto& call : f.screen.callsOf(DisplayOp::LineDrawH)) {
        leftEdge = leftEdge || call.args[0] == 12;
        rightEdge = rightEdge || call.args[1] == 60;
        top = std::min(top, call.args[2]);
        bottom = std::max(bottom, call.args[2]);
    }
    EXPECT_TRUE(leftEdge);
    EXPECT_TRUE(rightEdge);
    EXPECT_EQ(top, 8);
    EXPECT_EQ(bottom, 15);
}

TEST(StringDraw, TextStartingLeftOfTheScreen) {
    TextFixture f;
    for (const bool opaque : {false, true}) {
        // The first "A" lies wholly left of column 0, the second ends exactly at it.
        EXPECT_EQ(f.draw("AAI", -20, 30, opaque), f.draw("I", 0, 30, opaque));
        // "A" ends at column -4 and "I" covers -3 to 0, so three of its columns are cut and one
        // remains.
        f.draw("AI0", -13, 30, opaque);
        EXPECT_EQ(f.screen.outside({0, 0, 319, 239}), "");
        const Picture expected = referencePaint(f.context, "AI0", -1, -13, 30, opaque);
        EXPECT_EQ(f.painted(), expected) << f.painted().firstDifference(expected);
    }
}

// The first glyph byte counts itself and the width byte, so 4 leaves two bytes of bits, read from
// the high bit down. Bits 6 to 8 form one run across both bytes, drawn as columns 1 to 3 of the
// second row.
TEST(StringDraw, BitmapGlyphRunsCrossBytesAndRowsAndEndInAPartialRow) {
    // 16 bits, 5 per row: 10110 / 01110 / 01101 / 1
    OneGlyphFont bitmap(0, {4, 5, 0xB3, 0x9B});
    TextFixture f(&bitmap.font);
    EXPECT_EQ(f.draw("x", 100, 50, false),
              (std::vector<DisplayCall>{pixel(100, 50, kInk), lineH(102, 103, 50, kInk),
                                        lineH(101, 103, 51, kInk), lineH(101, 102, 52, kInk),
                                        pixel(104, 52, kInk), pixel(100, 53, kInk)}));
    // Runs are cut at row ends: off bits 4 and 5 become one pixel at the end of row 50 and one at
    // the start of row 51.
    EXPECT_EQ(f.draw("x", 100, 50, true),
              (std::vector<DisplayCall>{
                  pixel(100, 50, kInk), pixel(101, 50, kPaper), lineH(102, 103, 50, kInk),
                  pixel(104, 50, kPaper), pixel(100, 51, kPaper), lineH(101, 103, 51, kInk),
                  pixel(104, 51, kPaper), pixel(100, 52, kPaper), lineH(101, 102, 52, kInk),
                  pixel(103, 52, kPaper), pixel(104, 52, kInk), pixel(100, 53, kInk)}));
    EXPECT_EQ(GrStringWidthGet(&f.context, "xy", -1), 10);
}

// A zero byte starts an escape. In the byte after it the high bit selects on pixels and the low
// seven bits count eights: 0x83 is 3 * 8 = 24 on, 0x7F is 127 * 8 = 1016 off. An ordinary byte
// holds its off count in the high half and its on count in the low half, so 0x01 is one on pixel.
TEST(StringDraw, EscapesGiveMultiplesOfEightPixels) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> glyph; // width 8
        std::vector<DisplayCall> transparent;
    };
    const Case cases[] = {
        {"24 on",
         {4, 8, 0x00, 0x83},
         {lineH(0, 7, 0, kInk), lineH(0, 7, 1, kInk), lineH(0, 7, 2, kInk)}},
        {"16 off", {5, 8, 0x00, 0x02, 0x01}, {pixel(0, 2, kInk)}},
        {"no off pixels", {5, 8, 0x00, 0x00, 0x01}, {pixel(0, 0, kInk)}},
        {"no on pixels", {5, 8, 0x00, 0x80, 0x01}, {pixel(0, 0, kInk)}},
        {"largest", {5, 8, 0x00, 0x7F, 0x11}, {pixel(1, 127, kInk)}}, // 127 rows, then 1 off
        // An escape cut off by the byte count shows nothing, and its second byte is not read.
        {"cut off", {3, 8, 0x00, 0x83}, {}},
    };
    for (const auto& c : cases) {
        OneGlyphFont font(1, c.glyph);
        TextFixture f(&font.font);
        EXPECT_EQ(f.draw("x", 0, 0, false), c.transparent) << c.what;
    }
    OneGlyphFont offEscape(1, {5, 8, 0x00, 0x02, 0x01});
    TextFixture f(&offEscape.font);
    EXPECT_EQ(f.draw("x", 0, 0, true),
              (std::vector<DisplayCall>{lineH(0, 7, 0, kPaper), lineH(0, 7, 1, kPaper),
                                        pixel(0, 2, kInk)}));
}

// Background comes from the off runs in the data, not from filling the cell, so the other 13 rows
// stay as they were.
TEST(StringDraw, PixelsAfterTheDataAreNotDrawnEvenOpaque) {
    OneGlyphFont font(1, {3, 6, 0x24}); // 2 off, 4 on: one row of a 14-row cell
    TextFixture f(&font.font);
    EXPECT_EQ(f.draw("x", 1, 1, true),
              (std::vector<DisplayCall>{lineH(1, 2, 1, kPaper), lineH(3, 6, 1, kInk)}));
}

// With zero columns, cutting a run into rows makes no progress, so a draw that missed this case
// could loop for good and stall the test instead of failing it.
TEST(StringDraw, BadFontsDrawNothingAndDoNotHang) {
    // No font at all.
    TextFixture none(nullptr);
    EXPECT_TRUE(none.draw("AI0", 0, 0, true).empty());
    EXPECT_EQ(GrStringWidthGet(&none.context, "AI0", -1), 0);
    // A glyph without columns cannot place its pixels anywhere.
    OneGlyphFont zeroWidth(1, {4, 0, 0x33, 0x33});
    TextFixture f(&zeroWidth.font);
    EXPECT_TRUE(f.draw("xyz", 0, 0, true).empty());
    EXPECT_EQ(GrStringWidthGet(&f.context, "xyz", -1), 0);
}

// The int32 limits check that moving the pen cannot wrap back onto the screen: INT32_MAX - 3 plus
// the 10 of "A" would overflow. The others just miss an edge: from -55 the text ends at column -1,
// and from -14 the cell ends at row -1.
TEST(StringDraw, FarAwayPositionsDrawNothing) {
    TextFixture f;
    // "AI0 W|" is 55 pixels wide.
    const std::int32_t far[][2] = {{INT32_MAX, 0},   {INT32_MAX - 3, 100},
                                   {INT32_MIN, 100}, {0, INT32_MAX},
                                   {0, INT32_MIN},   {320, 0},
                                   {0, 240},         {-55, 0},
                                   {0, -14}};
    for (const auto& p : far) {
        EXPECT_TRUE(f.draw("AI0 W|", p[0], p[1], true).empty()) << p[0] << ", " << p[1];
    }
}

} // namespace
} // namespace text_test
