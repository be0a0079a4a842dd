// The caption generator's list of captions and its boxes: given, or sized to the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "caption_list.h"
#include "caption_rasteriser.h"

namespace {

using captiongen::CaptionSpec;
using captiongen::parseCaptionList;

TEST(CaptionList, ReadsNameBoxAndTextOfEachLine) {
    const auto captions = parseCaptionList("# a comment\n"
                                           "\n"
                                           "pucImage_Text12  29x22  AI0\r\n"
                                           "  Level\tauto   TANK LEVEL  \n"
                                           "_x 1x320 ~");
    ASSERT_EQ(captions.size(), 3u);
    const auto same = [](const CaptionSpec& a, const CaptionSpec& b) {
        return a.symbol == b.symbol && a.width == b.width && a.height == b.height &&
               a.text == b.text;
    };
    EXPECT_TRUE(same(captions[0], {"pucImage_Text12", 29, 22, "AI0"}));
    EXPECT_TRUE(same(captions[1], {"Level", 0, 0, "TANK LEVEL"}));
    EXPECT_TRUE(same(captions[2], {"_x", 1, 320, "~"}));
}

TEST(CaptionList, RefusesWhatItCannotMakeNamingTheLine) {
    const struct {
        const char* list;
        const char* says;
    } cases[] = {
        {"9lives auto X\n", "line 1: the name 9lives is not a C++ identifier"},
        {"a-b auto X\n", "the name a-b"},
        {"A auto X\nA auto Y\n", "line 2: A is named twice"},
        {"A 29x0 X\n", "the box 29x0"},
        {"A 321x20 X\n", "the box 321x20"},
        {"A 29x X\n", "the box 29x"},
        {"A x22 X\n", "the box x22"},
        {"A 2ax3 X\n", "the box 2ax3"},
        {"A big X\n", "the box big"},
        {"A auto\n", "line 1: A has no text"},
        {"A\n", "A has no box and no text"},
        {"A auto \xC3\xA9t\xC3\xA9\n", "outside printable ASCII"},
        {"A auto a\tb\n", "outside printable ASCII"},
        {"# nothing but comments\n\n", "the list names no caption"},
    };
    for (const auto& c : cases) {
        try {
            parseCaptionList(c.list);
            ADD_FAILURE() << "accepted: " << c.list;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
                << error.what() << " (wanted: " << c.says << ")";
        }
    }
    EXPECT_THROW(parseCaptionList("A auto " + std::string(65, 'x') + "\n"), std::invalid_argument);
    EXPECT_NO_THROW(parseCaptionList("A auto " + std::string(64, 'x') + "\n"));
}

constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";

// Rows and columns of the coverage that carry ink.
struct InkBox {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};
InkBox inkOf(const captiongen::Coverage& c) {
    InkBox box;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            if (c.pixels[static_cast<std::size_t>(y * c.width + x)] != 0) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                       std::max(box.bottom, y)};
            }
        }
    }
    return box;
}

TEST(CaptionBox, SizedToTheTextItKeepsAMarginAndTheBaseline) {
    const captiongen::CaptionRasteriser rasteriser(kFace, 16);
    // Too wide for the first project's boxes, made to measure here.
    EXPECT_THROW(rasteriser.render("TEMP", 29, 22), std::runtime_error);
    const auto temp = rasteriser.render("TEMP", 0, 0);
    const InkBox ink = inkOf(temp);
    constexpr int m = captiongen::CaptionRasteriser::kMargin;
    EXPECT_EQ(ink.left, m);
    EXPECT_EQ(ink.right, temp.width - 1 - m);
    EXPECT_EQ(ink.top, m);
    EXPECT_EQ(ink.bottom, temp.height - 1 - m);
    EXPECT_GT(temp.width, 29);

    // Capitals sit on one baseline whatever else the text holds; descenders hang below it.
    const auto lower = rasteriser.render("Tg", 0, 0);
    const InkBox lowerInk = inkOf(lower);
    EXPECT_EQ(lowerInk.top, m);
    EXPECT_GT(lower.height, temp.height);
    EXPECT_EQ(lowerInk.bottom, lower.height - 1 - m);
}

} // namespace
