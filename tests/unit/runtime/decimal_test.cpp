// Numbers as label texts, with no C library to lean on.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "runtime/decimal.h"

namespace {

TEST(FormatDecimal, WritesSignDigitsAndThePoint) {
    const struct {
        int32_t value;
        uint32_t decimals;
        const char* text;
    } cases[] = {
        {0, 0, "0"},
        {7, 0, "7"},
        {-7, 0, "-7"},
        {1234, 2, "12.34"},
        {-5, 1, "-0.5"},
        {5, 3, "0.005"},
        {-1000, 3, "-1.000"},
        {INT32_MAX, 0, "2147483647"},
        {INT32_MIN, 0, "-2147483648"},
        {INT32_MIN, 9, "-2.147483648"},
        {42, 12, "0.000000042"}, // decimals above 9 count as 9
    };
    for (const auto& c : cases) {
        char text[16];
        const uint32_t length = FormatDecimal(text, sizeof text, c.value, c.decimals);
        EXPECT_STREQ(text, c.text) << c.value << " with " << c.decimals;
        EXPECT_EQ(length, std::string(c.text).size()) << c.text;
    }
}

TEST(FormatDecimal, ATextThatDoesNotFitIsNotCutShort) {
    char text[6] = "xxxxx";
    EXPECT_EQ(FormatDecimal(text, 6, -1234, 0), 5u); // five characters and the terminator
    EXPECT_STREQ(text, "-1234");
    EXPECT_EQ(FormatDecimal(text, 6, -12345, 0), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(FormatDecimal(text, 5, 1234, 2), 0u); // "12.34" needs six bytes
    EXPECT_STREQ(text, "");
    text[0] = 'x';
    EXPECT_EQ(FormatDecimal(text, 0, 1, 0), 0u);
    EXPECT_EQ(text[0], 'x'); // no room at all: nothing written
}

} // namespace
