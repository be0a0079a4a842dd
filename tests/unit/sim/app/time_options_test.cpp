// Every time option of the command line takes the same forms: seconds, or s, ms, us.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "parse_args.h"
#include "sim/app/options.h"

namespace panelsim {
namespace {

TEST(TimeOptions, SecondsTouchesAndShotsTakeTheSameUnits) {
    struct Case {
        const char* text;
        std::uint64_t microseconds;
    };
    for (const Case& c : {Case{"2", 2'000'000}, Case{"2s", 2'000'000}, Case{"250ms", 250'000},
                          Case{"17us", 17}, Case{".5", 500'000}, Case{"1e-3", 1000}}) {
        const auto parsed =
            parse({"--seconds", c.text, "--touch", (std::string(c.text) + ":1,2").c_str(),
                   "--shot-at", (std::string(c.text) + ":a.png").c_str()});
        const auto* options = std::get_if<RunOptions>(&parsed);
        ASSERT_NE(options, nullptr) << c.text << ": " << std::get<UsageError>(parsed).message;
        EXPECT_EQ(options->runMicroseconds(), c.microseconds) << c.text;
        EXPECT_EQ(options->touches.at(0).atMicroseconds, c.microseconds) << c.text;
        EXPECT_EQ(options->shots.at(0).atMicroseconds, c.microseconds) << c.text;
        EXPECT_TRUE(options->secondsGiven);
    }
    EXPECT_EQ(std::get<RunOptions>(parse({})).runMicroseconds(), 5'000'000u);
}

TEST(TimeOptions, RefusesWhatIsNotADecimalTime) {
    for (const char* text :
         {"", "-1", "+1", " 1", "0x10", "1 s", "1h", "ms", "nan", "inf", "1e30", "250 ms"}) {
        const auto parsed = parse({"--seconds", text});
        const auto* error = std::get_if<UsageError>(&parsed);
        ASSERT_NE(error, nullptr) << "'" << text << "'";
        EXPECT_NE(error->message.find("--seconds"), std::string::npos) << error->message;
        EXPECT_EQ(error->message.find('\n'), std::string::npos) << error->message;
    }
}

} // namespace
} // namespace panelsim
