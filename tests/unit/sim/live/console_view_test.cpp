// The console as the page shows it: whatever bytes the guest writes come out as text a page
// can show as it stands, and a long console is cut at a line's start.
#include <gtest/gtest.h>

#include <string>

#include "sim/live/console_view.h"

namespace panelsim::live {
namespace {

TEST(ConsoleView, EveryByteComesOutShowableOrWrittenOut) {
    struct Case {
        std::string written;
        std::string shown;
    };
    const Case cases[] = {
        {"plain <b>&amp;</b>\ttab\n", "plain <b>&amp;</b>\ttab\n"}, // markup is the page's job
        {"dos\r\nline\r", "dos\nline\\x0D"},
        {"\x1b[31mred\x07\x7f", "\\x1B[31mred\\x07\\x7F"},
        {std::string("nul\0!", 5), "nul\\x00!"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xc3", "\\xC3"},                            // cut short
        {"\xc3(", "\\xC3("},                          // not followed by a continuation
        {"\xc0\xaf", "\\xC0\\xAF"},                   // an overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},          // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // past U+10FFFF
        {"ab\xe2\x80\xae"
         "cd",
         "ab\\u202Ecd"},                                  // turns the text around
        {"\xe2\x81\xa6x\xe2\x80\x8f", "\\u2066x\\u200F"}, // isolates, marks
        {"\xc2\x85next", "\\u0085next"},                  // a C1 control
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownConsole(c.written), c.shown) << c.written;
    }
}

TEST(ConsoleView, ALongConsoleIsCutAtALineStartOrAtLeastAtACharacter) {
    EXPECT_EQ(shownConsole("first line\nsecond\nthird", 15), "second\nthird");
    EXPECT_EQ(shownConsole("first line\nsecond\n", 8), "second\n"); // the line break kept
    EXPECT_EQ(shownConsole("0123456789", 4), "6789");
    // No line break within: the cut never leaves half a character.
    EXPECT_EQ(shownConsole("x\xe2\x82\xac\xe2\x82\xac", 5), "\xe2\x82\xac");
    EXPECT_EQ(shownConsole("short", 5), "short");
}

} // namespace
} // namespace panelsim::live
