// The command line: value forms, and arguments that must be refused.
#include <gtest/gtest.h>

#include <variant>

#include "sim/app/options.h"

namespace panelsim {
namespace {

ParseResult parse(std::vector<std::string> args) {
    std::vector<const char*> argv{"panelsim"};
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, TimesAcceptSecondsAndFinerUnits) {
    const std::vector<std::pair<std::string, std::uint64_t>> good = {
        {"0", 0},           {"1.5", 1'500'000}, {"2s", 2'000'000},
        {"250ms", 250'000}, {"17us", 17},       {"0.000001", 1}};
    for (const auto& [text, us] : good) {
        std::string error;
        EXPECT_EQ(parseSeconds(text, error), us) << text;
    }
    for (const std::string text : {"", "-1", "abc", "1.5x", "ms", "nan", "inf", "1e30"}) {
        std::string error;
        EXPECT_FALSE(parseSeconds(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(Options, TouchForms) {
    std::string error;
    auto press = parseTouch("1.5:10,20", error);
    ASSERT_TRUE(press) << error;
    EXPECT_EQ(press->atMicroseconds, 1'500'000u);
    EXPECT_EQ(press->x, 10);
    EXPECT_EQ(press->y, 20);
    EXPECT_EQ(press->holdMicroseconds, 100'000u);

    press = parseTouch("2:319,239,40", error);
    ASSERT_TRUE(press) << error;
    EXPECT_EQ(press->holdMicroseconds, 40'000u);
    EXPECT_EQ(press->x, 319);

    // Off the screen, malformed, or missing parts.
    for (const std::string text : {"1:320,0", "1:0,240", "1:-1,5", "1:5", "1:5,6,7,8", "5,6",
                                   "x:5,6", "1:5,6,", "1:a,6", "1:5,6,-3"}) {
        EXPECT_FALSE(parseTouch(text, error)) << text;
    }
}

TEST(Options, ScreenshotAtTime) {
    std::string error;
    const auto shot = parseShot("0.5:out/a.png", error);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->atMicroseconds, 500'000u);
    EXPECT_EQ(shot->path, "out/a.png");
    EXPECT_FALSE(parseShot("0.5:", error));
    EXPECT_FALSE(parseShot("a.png", error));
}

TEST(Options, StateRequests) {
    std::string error;
    std::string path;
    std::optional<std::uint64_t> at;
    ASSERT_TRUE(parseStateRequest("run@1.25", path, at, error));
    EXPECT_EQ(path, "run");
    EXPECT_EQ(at, 1'250'000u);
    ASSERT_TRUE(parseStateRequest("a@b/run@250ms", path, at, error)); // the last '@' counts
    EXPECT_EQ(path, "a@b/run");
    EXPECT_EQ(at, 250'000u);
    ASSERT_TRUE(parseStateRequest("end.state", path, at, error));
    EXPECT_FALSE(at);
    EXPECT_FALSE(parseStateRequest("run@soon", path, at, error));
    EXPECT_FALSE(parseStateRequest("@1", path, at, error));
}

TEST(Options, FullCommandLine) {
    const auto result =
        parse({"img.elf", "--seconds", "3",       "--tick-us",   "5000",      "--ai",   "0=1.5",
               "--ai",    "3=-2",      "--fault", "silence@1-2", "--touch",   "1:5,6",  "--shot-at",
               "1:a.png", "--shot-at", "2:b.png", "--vars",      "--widgets", "--com1", "pty"});
    ASSERT_TRUE(std::holds_alternative<RunOptions>(result));
    const auto& o = std::get<RunOptions>(result);
    EXPECT_EQ(o.elf, "img.elf");
    EXPECT_EQ(o.runMicroseconds(), 3'000'000u);
    EXPECT_EQ(o.tickMicroseconds, 5000u);
    EXPECT_EQ(o.ai, (std::vector<std::string>{"0=1.5", "3=-2"}));
    EXPECT_EQ(o.faults, (std::vector<std::string>{"silence@1-2"}));
    ASSERT_EQ(o.touches.size(), 1u);
    ASSERT_EQ(o.shots.size(), 2u);
    EXPECT_EQ(o.shots[1].path, "b.png");
    EXPECT_TRUE(o.vars && o.widgets && !o.bench && !o.realtime);
    EXPECT_EQ(o.com1, "pty");
}

TEST(Options, RamSeed) {
    EXPECT_EQ(std::get<RunOptions>(parse({"img.elf"})).ramSeed, Board::kDefaultRamSeed);
    EXPECT_EQ(std::get<RunOptions>(parse({"img.elf", "--ram-seed", "7"})).ramSeed, 7u);
}

TEST(Options, FlashAndPowerCut) {
    const auto o = std::get<RunOptions>(
        parse({"img.elf", "--flash", "p.flash", "--power-cut", "250ms", "--power-cut-seed", "9"}));
    EXPECT_EQ(o.flash, "p.flash");
    EXPECT_EQ(o.powerCut, 250'000u);
    EXPECT_EQ(o.powerCutSeed, 9u);
    const auto plain = std::get<RunOptions>(parse({"img.elf"}));
    EXPECT_TRUE(plain.flash.empty());
    EXPECT_FALSE(plain.powerCut.has_value());
}

TEST(Options, BadArgumentsGiveOneLineUsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {},                                              // no ELF
        {"a.elf", "--seconds", "abc"},                   // not a number
        {"a.elf", "--seconds", "-1"},                    // negative
        {"a.elf", "--seconds", "nan"},                   // would never end
        {"a.elf", "--seconds", "inf"},                   // would never end
        {"a.elf", "--tick-us", "0"},                     // no tick
        {"a.elf", "--touch", "1:400,5"},                 // off the screen
        {"a.elf", "--shot-at", "nowhere.png"},           // no time
        {"a.elf", "--frobnicate"},                       // unknown option
        {"a.elf", "b.elf"},                              // two images
        {"a.elf", "--module", "/no/such/file"},          // missing scenario
        {"a.elf", "--save-state", "s@later"},            // no time
        {"a.elf", "--replay", "r", "--com1", "pty"},     // COM1 comes from the recording
        {"a.elf", "--replay", "r", "--tick-us", "100"},  // so does the tick
        {"a.elf", "--replay", "r", "--record", "again"}, // one or the other
        {"a.elf", "--record", "r", "--load-state", "s"}, // a recording starts at power-on
        {"a.elf", "--ram-seed", "seven"},                // not a number
        {"a.elf", "--power-cut", "soon"},                // no time
        {"a.elf", "--power-cut-seed", "3"},              // a seed of no cut
        {"a.elf", "--replay", "r", "--flash", "f"},      // the flash comes from the recording
        {"a.elf", "--replay", "r", "--power-cut", "1"},  // and so does a cut
    };
    for (const auto& args : bad) {
        const auto result = parse(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(result))
            << (args.empty() ? "(none)" : args.back());
        const auto& message = std::get<UsageError>(result).message;
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(Options, ATickPeriodSaysWhatIsWrongWithIt) {
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"1.5", "'1.5' is not a whole number of microseconds (100 to 10000000)"},
        {"x", "'x' is not a whole number of microseconds (100 to 10000000)"},
        {"", "'' is not a whole number of microseconds (100 to 10000000)"},
        {"99", "99 microseconds is not in 100 to 10000000"},
        {"10000001", "10000001 microseconds is not in 100 to 10000000"},
        {"-100", "-100 microseconds is not in 100 to 10000000"},
    };
    for (const auto& [text, says] : bad) {
        const auto result = parse({"a.elf", "--tick-us", text});
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << text;
        EXPECT_EQ(std::get<UsageError>(result).message, "--tick-us: " + says);
    }
    for (const auto& [text, us] : {std::pair{"100", 100u}, std::pair{"10000000", 10'000'000u}}) {
        EXPECT_EQ(std::get<RunOptions>(parse({"a.elf", "--tick-us", text})).tickMicroseconds, us);
    }
}

// An empty file name names no file: refused, never taken as "not given".
TEST(Options, EveryFileOptionRefusesAnEmptyName) {
    for (const char* option : {"--screenshot", "--trace", "--profile", "--coverage", "--module",
                               "--save-state", "--load-state", "--record", "--replay"}) {
        const auto result = parse({"a.elf", option, ""});
        ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << option;
        EXPECT_EQ(std::get<UsageError>(result).message,
                  std::string(option) + ": an empty file name");
    }
}

TEST(Options, HelpIsNotAnError) {
    const auto result = parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<InfoRequest>(result));
    EXPECT_NE(std::get<InfoRequest>(result).text.find("--shot-at"), std::string::npos);
}

} // namespace
} // namespace panelsim
