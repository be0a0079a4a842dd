// A device's controls described generically: arguments from a monitor's words and from JSON,
// each checked against its form, and the usage line a front end shows.
#include "sim/module/device_controls.h"

#include <gtest/gtest.h>

#include <cmath>

namespace panelsim {
namespace {

using nlohmann::json;
using Form = ArgumentSpec::Form;

const ControlSpec kChannel{
    "channel",
    {{"channel", Form::Integer, 0, 7, {}, false}, {"value", Form::Reading, 0, 0, {}, false}},
    ""};
const ControlSpec kFault{"fault",
                         {{"fault", Form::Choice, 0, 0, {"silence", "late"}, false},
                          {"on", Form::Switch, 0, 0, {}, false},
                          {"seconds", Form::Time, 0, 0, {}, true}},
                         ""};

std::string refusal(const auto& make) {
    try {
        make();
    } catch (const InputError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(ControlArguments, FromWordsInOrderAsTheCommandLineWritesThem) {
    EXPECT_EQ(argumentsFromWords(kChannel, {"3", "1.5"}), json({{"channel", 3}, {"value", 1.5}}));
    EXPECT_EQ(argumentsFromWords(kChannel, {"0", "-INF"}),
              json({{"channel", 0}, {"value", "-inf"}}));
    EXPECT_EQ(argumentsFromWords(kFault, {"late", "on", "250ms"}),
              json({{"fault", "late"}, {"on", true}, {"seconds", 250'000}}));
    EXPECT_EQ(argumentsFromWords(kFault, {"late", "off"}),
              json({{"fault", "late"}, {"on", false}}));
    struct Case {
        const ControlSpec* controlSpec;
        std::vector<std::string> words;
        const char* says;
    };
    for (const auto& c :
         {Case{&kChannel, {"8", "1"}, "channel is a whole number from 0 to 7, not '8'"},
          Case{&kChannel, {"-0", "1"}, "not '-0'"}, Case{&kChannel, {"03x", "1"}, "not '03x'"},
          Case{&kChannel, {"1", "5,5"}, "value is a number (or nan, inf, -inf), not '5,5'"},
          Case{&kChannel, {"1"}, "expected channel CHANNEL VALUE"},
          Case{&kChannel, {"1", "2", "3"}, "expected channel CHANNEL VALUE"},
          Case{&kFault, {"melt", "on"}, "fault is one of silence, late, not 'melt'"},
          Case{&kFault, {"late", "yes"}, "on is on or off, not 'yes'"},
          Case{&kFault, {"late", "on", "2h"}, "seconds is a time"}}) {
        EXPECT_NE(refusal([&] { argumentsFromWords(*c.controlSpec, c.words); }).find(c.says),
                  std::string::npos)
            << refusal([&] { argumentsFromWords(*c.controlSpec, c.words); });
    }
}

TEST(ControlArguments, FromJsonByNameWithTimesInSeconds) {
    EXPECT_EQ(checkArguments(kChannel, {{"value", "nan"}, {"channel", 7.0}}),
              json({{"channel", 7}, {"value", "nan"}}));
    const json fault =
        checkArguments(kFault, {{"fault", "silence"}, {"on", true}, {"seconds", 0.5}});
    EXPECT_EQ(fault["seconds"], 500'000);
    EXPECT_EQ(argumentsAsGiven(kFault, fault)["seconds"], 0.5); // as a recording notes it
    EXPECT_TRUE(std::isinf(
        readingOf(checkArguments(kChannel, {{"channel", 0}, {"value", "-inf"}})["value"])));
    struct Case {
        json given;
        const char* says;
    };
    for (const auto& c :
         {Case{{{"channel", 1}}, "value is missing"},
          Case{{{"channel", 1}, {"value", 2}, {"colour", 3}}, "no argument 'colour'"},
          Case{{{"channel", 1.5}, {"value", 2}}, "channel must be a whole number"},
          Case{{{"channel", 9}, {"value", 2}}, "channel must be from 0 to 7"},
          Case{{{"channel", 1}, {"value", "12"}}, "value must be a number"},
          Case{json::array(), "an object"}}) {
        EXPECT_NE(refusal([&] { checkArguments(kChannel, c.given); }).find(c.says),
                  std::string::npos)
            << c.given.dump() << ": " << refusal([&] { checkArguments(kChannel, c.given); });
    }
    EXPECT_NE(refusal([&] {
                  checkArguments(kFault, {{"fault", "late"}, {"on", true}, {"seconds", -1}});
              }).find("seconds must be a number of seconds from 0"),
              std::string::npos);
}

TEST(ControlArguments, UsageNamesEveryArgument) {
    EXPECT_EQ(usageOf(kChannel), "channel CHANNEL VALUE");
    EXPECT_EQ(usageOf(kFault), "fault silence|late on|off [SECONDS]");
    const std::vector<ControlSpec> controls{kChannel, kFault};
    ASSERT_NE(findControl(controls, "fault"), nullptr);
    EXPECT_EQ(findControl(controls, "fault")->name, "fault");
    EXPECT_EQ(findControl(controls, "melt"), nullptr);
}

} // namespace
} // namespace panelsim
