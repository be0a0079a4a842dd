// Command-line forms, CSV timelines and JSON scenario files, with their errors.
#include "sim/base/input_file.h"
#include "sim/base/value_text.h"
#include "sim/module/analog_output_scenario.h"
#include "sim/module/digital_io_scenario.h"
#include "sim/module/module_model.h"

#include <cmath>
#include <fstream>
#include <limits>

#include <future>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panelsim {
namespace {

// Turns text that a user writes into module settings, and checks both the resulting values and the
// wording of the errors: command-line options first, then CSV timelines, then JSON scenarios for
// three module types. Error cases run the parser inside errorOf and look for a fragment or a
// prefix in the message it returns. The ScenarioFiles tests share a fixture that gives a test its
// own temporary directory, so that a scenario can name a CSV file lying beside it. Loaded settings
// are checked directly or by sampling a ModuleModel at a chosen microsecond, without waiting.
constexpr std::uint64_t kSecond = 1'000'000;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The message of the InputError that f throws ("" when it throws none).
template <typename F>
std::string errorOf(F f) {
    // Catches InputError alone. Another exception type leaves this function and fails the test
    // instead of passing for a message.
    try {
        f();
    } catch (const InputError& e) {
        return e.what();
    }
    return "";
}

TEST(CommandLineForms, ChannelAssignments) {
    struct Good {
        const char* text;
        std::size_t channel;
        double value;
    };
    // Exponents, a leading plus and infinities in either letter case are accepted as values.
    for (const auto& g :
         {Good{"0=1.5", 0, 1.5}, Good{"7=-2e3", 7, -2000}, Good{"3=+4", 3, 4},
          Good{"1=inf", 1, kInf}, Good{"2=-inf", 2, -kInf}, Good{"4=INF", 4, kInf}}) {
        const auto a = parseChannelAssignment(g.text);
        EXPECT_EQ(a.channel, g.channel) << g.text;
        EXPECT_EQ(a.value, g.value) << g.text;
    }
    // Kept out of the table because NaN compares unequal to itself, so EXPECT_EQ could never pass.
    EXPECT_TRUE(std::isnan(parseChannelAssignment("6=NaN").value));

    struct Bad {
        const char* text;
        const char* mentions;
    };
    // The channel must be one of 0 to 7, and the value must be a whole decimal number: trailing
    // letters, a leading space and hex are refused. 1e999 overflows a double and is refused too,
    // not turned into infinity.
    for (const auto& b :
         {Bad{"8=1", "not 0 to 7"}, Bad{"-1=1", "not 0 to 7"}, Bad{"10=1", "not 0 to 7"},
          Bad{"=1", "not 0 to 7"}, Bad{"1", "expected K=VALUE"}, Bad{"1=", "not a number"},
          Bad{"1=abc", "not a number"}, Bad{"1=1.5x", "not a number"}, Bad{"1= 2", "not a number"},
          Bad{"1=0x10", "not a number"}, Bad{"1=1e999", "not a number"}}) {
        const std::string message = errorOf([&] { parseChannelAssignment(b.text); });
        // A message must give the reason, quote the user's text and stay on one line.
        EXPECT_NE(message.find(b.mentions), std::string::npos) << b.text << ": " << message;
        EXPECT_NE(message.find(b.text), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(CommandLineForms, ModuleAddresses) {
    EXPECT_EQ(parseModuleAddress("1"), 1);
    // A leading zero does not mean octal: "010" is ten, not eight.
    EXPECT_EQ(parseModuleAddress("010"), 10);
    EXPECT_EQ(parseModuleAddress("255"), 255);
    EXPECT_EQ(parseModuleAddress("0x1F"), 0x1F);
    EXPECT_EQ(parseModuleAddress("0XfF"), 0xFF);
    // Hex digits need the 0x prefix, so "1F" is refused, and so are signs, even after the prefix.
    // 256 and 0x100 are the first values past one byte.
    for (const char* bad : {"", "256", "-1", "1F", "0x", "0x100", "+1", "1 ", "0x-1"}) {
        EXPECT_NE(errorOf([&] { parseModuleAddress(bad); }).find("expected 0 to 255"),
                  std::string::npos)
            << bad;
    }
}

TEST(CommandLineForms, FaultSchedules) {
    // Without an "@" part the fault starts at time 0 and has no end, which shows as an empty
    // optional.
    const auto always = parseFaultOption("late");
    EXPECT_EQ(always.kind, ModuleFault::Late);
    EXPECT_EQ(always.fromMicroseconds, 0U);
    EXPECT_FALSE(always.untilMicroseconds);

    const auto from = parseFaultOption("wrong-address@1.5");
    EXPECT_EQ(from.kind, ModuleFault::WrongAddress);
    EXPECT_EQ(from.fromMicroseconds, 1'500'000U);
    EXPECT_FALSE(from.untilMicroseconds);

    // Both times are in seconds when no unit is given, so 4.25 becomes 4,250,000 microseconds.
    const auto span = parseFaultOption("bad-checksum@2-4.25");
    EXPECT_EQ(span.fromMicroseconds, 2 * kSecond);
    EXPECT_EQ(span.untilMicroseconds, 4'250'000U);
    // An exponent's sign is not the separator.
    EXPECT_EQ(parseFaultOption("garbage@1e-3-2").fromMicroseconds, 1000U);
    // Fault names match in upper case as well.
    EXPECT_EQ(parseFaultOption("SILENCE").kind, ModuleFault::Silence);

    // The end must come after the start, so 2-2 is refused like 3-2, and a dash with nothing
    // behind it is not read as an open end.
    for (const char* bad : {"", "smoke", "late@", "late@x", "late@-1", "late@3-2", "late@2-2",
                            "late@1-", "late@1-2-3", "late@nan", "late@inf", "late@1e13"}) {
        const std::string message = errorOf([&] { parseFaultOption(bad); });
        EXPECT_FALSE(message.empty()) << bad;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    EXPECT_NE(errorOf([] { parseFaultOption("smoke"); }).find("unknown fault 'smoke'"),
              std::string::npos);
}

TEST(CommandLineForms, TimesTakeSecondsOrUnits) {
    struct Good {
        const char* text;
        std::uint64_t micros;
    };
    // A bare number is in seconds. 0.4us is under one microsecond and becomes 0 instead of an
    // error; 1e12 seconds, or 10^18 microseconds, is still within the default bound.
    for (const auto& g :
         {Good{"2", 2 * kSecond}, Good{"2.5s", 2'500'000}, Good{"250ms", 250'000}, Good{"17us", 17},
          Good{"1e-3", 1000}, Good{".5", 500'000}, Good{"5.", 5 * kSecond}, Good{"0", 0},
          Good{"0.4us", 0}, Good{"1.5e3ms", 1'500'000}, Good{"1e12", 1'000'000'000'000'000'000}}) {
        EXPECT_EQ(parseTimeText(g.text), g.micros) << g.text;
    }
    // Signs, blanks, hex, a decimal comma and other units are refused. 1e13 is a well-formed
    // number but past the default bound.
    for (const char* bad : {"", "s", "ms", "-1", "+1", " 1", "1 ", "1h", "1m", "1mss", "nan", "inf",
                            "0x10", "1e13", "1e309", "1,5", "5e", "e5", "."}) {
        // A bad time comes back as an empty optional, not as an exception; parseFaultOption
        // reports it as an InputError, as the "2h" case below shows.
        EXPECT_FALSE(parseTimeText(bad)) << bad;
    }
    EXPECT_FALSE(parseTimeText("2", 1.5)); // beyond the caller's bound
    // The bound is in seconds and is itself allowed: 1.5 passes where 2 did not.
    EXPECT_EQ(parseTimeText("1.5", 1.5), 1'500'000U);

    // Fault schedules take the same times.
    const auto span = parseFaultOption("silence@250ms-1");
    // The two sides of the dash carry their own units: 250ms is 250,000 microseconds, and the bare
    // 1 after it is one second.
    EXPECT_EQ(span.fromMicroseconds, 250'000U);
    EXPECT_EQ(span.untilMicroseconds, kSecond);
    EXPECT_EQ(parseFaultOption("late@1e-3s-2500ms").untilMicroseconds, 2'500'000U);
    EXPECT_NE(errorOf([] { parseFaultOption("late@2h"); }).find("'2h' is not a time"),
              std::string::npos);
}

TEST(Timeline, StepAndLinearInterpolation) {
    // As a spreadsheet saves it: byte-order mark, header, CR LF at the end.
    const std::string csv = "\xEF\xBB\xBFtime_s,ch0,ch1,ch2,ch3,ch4,ch5,ch6,ch7\n"
                            "# warm-up\n"
                            "1, 0, 10, nan, 0,0,0,0,0\n"
                            "\n"
                            "3, 4, 20, 5,   inf,0,0,0,0\n"
                            "4, 4, 20, 5,   1,0,0,0,0\r\n";
    const Timeline step = parseTimelineCsv(csv, "t.csv", Interpolation::Step);
    // The header, the comment and the blank line are skipped, which leaves the rows at 1, 3 and 4
    // seconds.
    ASSERT_EQ(step.rows.size(), 3U);
    EXPECT_EQ(step.valueAt(0, 0.0), 0); // before the first row: held
    EXPECT_EQ(step.valueAt(0, 2.9), 0);
    // A row takes effect at its own time: channel 0 is still 0 at 2.9 s and is 4 at exactly 3.0 s.
    EXPECT_EQ(step.valueAt(0, 3.0), 4);
    EXPECT_EQ(step.valueAt(1, 99), 20); // after the last row: held

    const Timeline linear = parseTimelineCsv(csv, "t.csv", Interpolation::Linear);
    // 2.0 s is halfway between the rows at 1 and 3 s, so channel 0 is halfway from 0 to 4. At 1.5
    // s channel 1 has gone a quarter of the way from 10 to 20, giving 12.5.
    EXPECT_DOUBLE_EQ(linear.valueAt(0, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(linear.valueAt(1, 1.5), 12.5);
    // No straight line from or to a special value: it holds until the next row.
    EXPECT_TRUE(std::isnan(linear.valueAt(2, 2.0)));
    // Channel 3 is infinite in the row at 3 s and 1 in the row at 4 s, so it stays infinite in
    // between and changes at 4.0 s.
    EXPECT_EQ(linear.valueAt(3, 3.5), kInf);
    EXPECT_EQ(linear.valueAt(3, 4.0), 1);
}

TEST(Timeline, ErrorsNameFileAndLine) {
    struct Case {
        const char* csv;
        const char* expected;
    };
    // A row needs a time and eight channel values, so 8 and 10 fields both fail. Times must
    // strictly rise, so a repeated 1 is refused, and lines are numbered from 1.
    for (const auto& c : {
             Case{"", "t.csv: no data rows"},
             Case{"time_s,ch0\n", "t.csv: no data rows"},
             Case{"0,1,2,3,4,5,6,7\n", "t.csv:1: expected 9 fields"},
             Case{"0,1,2,3,4,5,6,7,8,9\n", "t.csv:1: expected 9 fields"},
             Case{"0,1,2,3,4,5,6,7,8\n1,1,2,3,x,5,6,7,8\n", "t.csv:2: ch3 'x'"},
             Case{"1,0,0,0,0,0,0,0,0\n1,0,0,0,0,0,0,0,0\n", "t.csv:2: time_s 1 is not after"},
             Case{"-1,0,0,0,0,0,0,0,0\n", "t.csv:1: time_s '-1'"},
             Case{"nan,0,0,0,0,0,0,0,0\n", "t.csv:1: time_s 'nan'"},
         }) {
        const std::string message =
            errorOf([&] { parseTimelineCsv(c.csv, "t.csv", Interpolation::Step); });
        // Searching backwards from position 0 can match only at the start, so the file and line
        // must come first in the message.
        EXPECT_EQ(message.rfind(c.expected, 0), 0U) << c.csv << " -> " << message;
    }
    EXPECT_NE(errorOf([] {
                  loadTimelineCsv("/nonexistent/t.csv", Interpolation::Step);
              }).find("cannot be read"),
              std::string::npos);
}

// Gives a test an empty place on disk and clears it away afterwards. Files go in through write,
// whose returned path is what the loaders take.
class ScenarioFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name together keep tests that run at the same time in
        // separate processes out of each other's directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("module_scenario_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller loads it.
        std::ofstream(path) << text;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(ScenarioFiles, LoadsEverySection) {
    write("levels.csv", "time_s,ch0,ch1,ch2,ch3,ch4,ch5,ch6,ch7\n"
                        "0,0,0,0,0,0,0,0,0\n"
                        "10,10,20,30,40,50,60,70,80\n");
    // The CSV is named without a directory and is found because it lies beside the scenario file.
    // Channels 1 to 5 have their own sources, which take precedence over the timeline's columns;
    // channels 0, 6 and 7 stay with the timeline.
    const auto file = write("s.json", R"({
        "address": "0x2A",
        "checksum": true,
        "late_delay_ms": 250,
        "timeline": {"csv": "levels.csv", "interpolation": "linear"},
        "channels": {
            "1": 2.5,
            "2": "-inf",
            "3": {"type": "sine", "amplitude": 2, "period_s": 4, "offset": 1},
            "4": {"type": "ramp", "from": 0, "to": 10, "period_s": 10},
            "5": {"type": "noise", "offset": 0, "amplitude": 1, "seed": 7}
        },
        "faults": ["silence@1-2", {"kind": "late", "from_s": 3, "until_s": 4}]
    })");
    const ModuleModel model(loadScenario(file));
    EXPECT_EQ(model.address(), 42);
    EXPECT_TRUE(model.checksum());
    EXPECT_EQ(model.lateDelayMicroseconds(), 250'000U);
    // At 5 s the timeline is halfway through its 10 s, so channel 0 reads 5 and channel 7 reads
    // 40. The ramp is also halfway, at 5. The sine is at 1.25 periods, its peak, so it reads 1 + 2
    // * 1 = 3.
    const auto s = model.sample(5 * kSecond);
    EXPECT_FLOAT_EQ(s[0], 5.0f); // the timeline, linear
    EXPECT_FLOAT_EQ(s[1], 2.5f); // overridden
    EXPECT_EQ(s[2], -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(s[3], 3.0f); // sine at a quarter period... plus one period
    EXPECT_FLOAT_EQ(s[4], 5.0f);
    EXPECT_FLOAT_EQ(s[7], 40.0f); // the timeline
    // The first fault was written in the command-line form and the second as an object; both must
    // end up in the same schedule.
    EXPECT_EQ(model.activeFault(1'500'000), ModuleFault::Silence);
    EXPECT_EQ(model.activeFault(3'500'000), ModuleFault::Late);
    // The end of a fault is exclusive: at exactly 4 s the late fault is over.
    EXPECT_EQ(model.activeFault(4 * kSecond), std::nullopt);
}

TEST_F(ScenarioFiles, ChannelsAsAnArrayOverABase) {
    // Settings that the scenario does not mention must come from this base: address 9 and the
    // constant 99 on channel 7.
    ModuleConfig base;
    base.address = 9;
    base.channels[7] = ConstantSource{99};
    // Array entries are matched to channels by position. The null keeps channel 1's place, so
    // "nan" lands on channel 2, and the short array leaves channel 7 alone.
    const ModuleModel model(parseScenario(R"({"channels": [1, null, "nan"]})", "a.json", base));
    const auto s = model.sample(0);
    EXPECT_EQ(model.address(), 9);
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_TRUE(std::isnan(s[2]));
    EXPECT_EQ(s[7], 99.0f);
}

TEST_F(ScenarioFiles, BadFilesGiveClearErrors) {
    struct Case {
        const char* json;
        const char* expected;
    };
    // Messages give the path to the faulty value, such as channels.0.type or faults[0].at.
    // Misspelt keys are errors, so a typing mistake cannot silently leave a default in force. No
    // test file named x.csv is made, so the "cubic" case also needs the interpolation word to be
    // reported ahead of the unreadable file.
    for (const auto& c : {
             Case{"{", "bad.json: not valid JSON"},
             Case{"[]", "bad.json: the top level must be an object"},
             Case{R"({"adress": 1})", "bad.json: adress: unknown key"},
             Case{R"({"address": 256})", "bad.json: address: must be an integer from 0 to 255"},
             Case{R"({"address": "1F"})", "bad.json: address: must be an integer"},
             Case{R"({"address": 1.5})", "bad.json: address: must be an integer"},
             Case{R"({"checksum": "yes"})", "bad.json: checksum: must be true or false"},
             Case{R"({"late_delay_ms": -1})", "bad.json: late_delay_ms: must be"},
             Case{R"({"channels": {"8": 1}})", "bad.json: channels.8: is not a channel"},
             Case{R"({"channels": [0,0,0,0,0,0,0,0,0]})", "bad.json: channels: has more than 8"},
             Case{R"({"channels": {"0": "high"}})", "bad.json: channels.0: must be a number"},
             Case{R"({"channels": {"0": true}})", "bad.json: channels.0: must be a number"},
             Case{R"({"channels": {"0": {"amplitude": 1}}})",
                  "bad.json: channels.0: an object needs \"type\""},
             Case{R"({"channels": {"0": {"type": "sin"}}})",
                  "bad.json: channels.0.type: unknown type 'sin'"},
             Case{R"({"channels": {"0": {"type": "sine", "period_s": 0}}})",
                  "bad.json: channels.0: sine: period_s must be a positive"},
             Case{R"({"channels": {"0": {"type": "sine", "periode": 1}}})",
                  "bad.json: channels.0.periode: unknown key"},
             Case{R"({"channels": {"0": {"type": "sine", "amplitude": "nan"}}})",
                  "bad.json: channels.0.amplitude: must be a finite"},
             Case{R"({"channels": {"0": {"type": "noise", "seed": -1}}})",
                  "bad.json: channels.0.seed: must be a non-negative"},
             Case{R"({"full_scale": 0})", "bad.json: full_scale: must be a positive"},
             Case{R"({"full_scale": "inf"})", "bad.json: full_scale: must be a positive"},
             Case{R"({"faults": "late"})", "bad.json: faults: must be an array"},
             Case{R"({"faults": ["smoke"]})",
                  "bad.json: faults[0]: --fault 'smoke': unknown fault"},
             Case{R"({"faults": [{"kind": "late", "from_s": 2, "until_s": 1}]})",
                  "bad.json: faults[0]: until_s must be after"},
             Case{R"({"faults": [{"kind": "late", "at": 2}]})",
                  "bad.json: faults[0].at: unknown key"},
             Case{R"({"timeline": {"csv": "missing.csv"}})", "cannot be read"},
             Case{R"({"timeline": {"csv": "x.csv", "interpolation": "cubic"}})",
                  "bad.json: timeline.interpolation"},
         }) {
        const std::string message = errorOf([&] { parseScenario(c.json, "bad.json"); });
        // Looks anywhere in the message, since the expected text for the missing CSV does not
        // begin with the scenario's name.
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.json << " -> " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // A bad CSV is reported with its own file and line.
    write("broken.csv", "0,1,2\n");
    const auto file = write("s.json", R"({"timeline": {"csv": "broken.csv"}})");
    EXPECT_NE(errorOf([&] { loadScenario(file); }).find("broken.csv:1: expected 9 fields"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { loadScenario(dir_ / "none.json"); }).find("cannot be read"),
              std::string::npos);
}

TEST_F(ScenarioFiles, DigitalAndAnalogOutputModules) {
    // The output mask is given as hex text and the pulse's start as a string, while its period is
    // a plain number; both ways of writing a time are in seconds.
    const DigitalIoConfig dio = parseDigitalIoScenario(R"({
        "address": 2, "outputs": "0x81", "checksum": true,
        "inputs": {"0": true, "3": {"type": "pulse", "period_s": 0.1, "start_s": "0.5"}},
        "counters": [null, 4294967295],
        "faults": ["late@1"]
    })",
                                                       "dio.json");
    EXPECT_EQ(dio.address, 2);
    EXPECT_EQ(dio.outputs, 0x81);
    EXPECT_TRUE(dio.checksum);
    EXPECT_TRUE(std::get<SteadyInput>(dio.inputs[0]).on);
    const auto& pulse = std::get<PulseInput>(dio.inputs[3]);
    // 0.1 s is 100,000 microseconds, and with no on_s given the on-time becomes half of that,
    // 50,000.
    EXPECT_EQ(pulse.periodMicroseconds, 100'000u);
    EXPECT_EQ(pulse.onMicroseconds, 50'000u); // half the period unless given
    EXPECT_EQ(pulse.startMicroseconds, 500'000u);
    // The null skips counter 0. 4294967295 is the largest 32-bit count; one more is refused in the
    // table below.
    EXPECT_EQ(dio.counters[1], 0xFFFFFFFFu);
    EXPECT_EQ(dio.faults.size(), 1u);

    const AnalogOutputConfig ao = parseAnalogOutputScenario(
        R"({"range": {"low": -5, "high": 5}, "outputs": {"2": -2.5}, "address": 3})", "ao.json");
    EXPECT_EQ(ao.low, -5);
    EXPECT_EQ(ao.outputs[2], -2.5f);

    struct Case {
        // Selects the parser that gets the row's text: digital I/O when true, analog output when
        // false.
        bool digital;
        const char* json;
        const char* expected;
    };
    // An on-time equal to the period is refused, as are an input given as 1 instead of true and a
    // range with low equal to high. Raising low to 1 fails through the outputs, because they start
    // at 0 unless the file sets them.
    for (const auto& c : {
             Case{true, R"({"channels": {}})",
                  "dio.json: channels: unknown key (address, "
                  "checksum, late_delay_ms, outputs, inputs, "
                  "counters, faults)"},
             Case{true, R"({"outputs": 256})", "dio.json: outputs: must be a mask"},
             Case{true, R"({"outputs": "0x100"})", "dio.json: outputs: must be a mask"},
             Case{true, R"({"inputs": {"8": true}})", "dio.json: inputs.8: is not a channel"},
             Case{true, R"({"inputs": {"0": 1}})", "dio.json: inputs.0: must be true, false"},
             Case{true, R"({"inputs": {"0": {"type": "square"}}})",
                  "dio.json: inputs.0.type: unknown type 'square'"},
             Case{true, R"({"inputs": {"0": {"type": "pulse", "period_s": 1, "on_s": 1}}})",
                  "dio.json: inputs.0: a pulse needs"},
             Case{true, R"({"inputs": {"0": {"type": "pulse", "width": 1}}})",
                  "dio.json: inputs.0.width: unknown key"},
             Case{true, R"({"inputs": {"0": {"type": "pulse", "period_s": -1}}})",
                  "inputs.0.period_s must be"},
             Case{true, R"({"counters": {"0": -1}})", "dio.json: counters.0: must be a count"},
             Case{true, R"({"counters": {"0": 4294967296}})", "counters.0: must be a count"},
             Case{false, R"({"range": {"low": 5, "high": 5}})", "ao.json: range: low must be"},
             Case{false, R"({"range": {"low": "nan"}})", "ao.json: range.low: must be a finite"},
             Case{false, R"({"outputs": {"0": 11}})", "ao.json: outputs: output 0 starts outside"},
             Case{false, R"({"range": {"low": 1}})", "ao.json: outputs: output 0 starts outside"},
             Case{false, R"({"outputs": [1, 2, 3, 4, 5]})", "ao.json: outputs: has more than 4"},
             Case{false, R"({"outputs": {"4": 1}})", "ao.json: outputs.4: is not a channel"},
         }) {
        const std::string message = errorOf([&] {
            if (c.digital) {
                parseDigitalIoScenario(c.json, "dio.json");
            } else {
                parseAnalogOutputScenario(c.json, "ao.json");
            }
        });
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.json << " -> " << message;
    }
}

TEST_F(ScenarioFiles, NumbersBeyondDoubleRangeAreErrorsWherever) {
    // The numbers overflow a double in different places, one of them under an unknown key. That
    // case must still be reported as invalid JSON, so the number is refused before the key is
    // judged.
    for (const char* json : {R"({"channels": {"0": 1e999}})", R"({"channels": [-1e999]})",
                             R"({"late_delay_ms": 1e400})", R"({"unknown": 1e999})",
                             R"({"faults": [{"kind": "late", "from_s": 1e999}]})"}) {
        const std::string message = errorOf([&] { parseScenario(json, "big.json"); });
        EXPECT_EQ(message.rfind("big.json: not valid JSON", 0), 0U) << json << " -> " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST_F(ScenarioFiles, ErrorsStayOneLineWhateverTheyQuote) {
    // Line breaks and other control bytes in what the user wrote show as escapes.
    for (const char* json : {"{\"faults\": [\"garbage@0e\\n-3\"]}", "{\"a\\nb\": 1}",
                             "{\"channels\": {\"0\": {\"type\": \"s\\u0001n\"}}}"}) {
        // The name passed for the file contains a line break as well, so the message's own prefix
        // has to be escaped too.
        const std::string message = errorOf([&] { parseScenario(json, "odd\n.json"); });
        EXPECT_FALSE(message.empty()) << json;
        EXPECT_EQ(message.find_first_of("\n\r\x01"), std::string::npos) << message;
        // The doubled backslash means that the message holds a backslash and the letter n, not a
        // line break.
        EXPECT_EQ(message.rfind("odd\\n.json: ", 0), 0U) << message;
    }
    EXPECT_NE(errorOf([] { parseFaultOption("late@1\t2"); }).find("'1\\t2'"), std::string::npos);
}

TEST_F(ScenarioFiles, InputFilesMustBeRegularFilesOfBoundedSize) {
    // A FIFO nobody writes to: refused at once, not waited on.
    const auto fifo = dir_ / "fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Loads on another thread, so that a read which blocks on the FIFO shows up as a failure after
    // five seconds and does not hang the whole run.
    auto pending =
        std::async(std::launch::async, [&] { return errorOf([&] { loadScenario(fifo); }); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO blocks";
        // Opening and closing the write end gives a blocked reader its end of file; without this,
        // pending.get() below would wait for ever. O_NONBLOCK keeps this open from blocking in its
        // turn when there is no reader.
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); // let it see the end
    }
    EXPECT_NE(pending.get().find("fifo.json: not a regular file"), std::string::npos);

    // A device that never ends, for the scenario and for its timeline.
    EXPECT_NE(errorOf([] { loadScenario("/dev/zero"); }).find("/dev/zero: not a regular file"),
              std::string::npos);
    EXPECT_NE(errorOf([] {
                  loadTimelineCsv("/dev/zero", Interpolation::Step);
              }).find("not a regular file"),
              std::string::npos);
    // The variable holds the path of a scenario file; it is the "." inside that names a directory,
    // the one the scenario lies in.
    const auto directory = write("s.json", R"({"timeline": {"csv": "."}})");
    EXPECT_NE(errorOf([&] { loadScenario(directory); }).find("not a regular file"),
              std::string::npos);

    // One byte over the bound (a sparse file: no disk is used).
    const auto huge = dir_ / "huge.csv";
    // Creates the file empty first, because resize_file works only on a file that exists.
    std::ofstream(huge).close();
    // Sets the length without writing data, one byte past the largest size accepted.
    std::filesystem::resize_file(huge, kMaxInputFileBytes + 1);
    EXPECT_NE(errorOf([&] {
                  loadTimelineCsv(huge, Interpolation::Step);
              }).find("huge.csv: larger than 64 MiB"),
              std::string::npos);
}

} // namespace
} // namespace panelsim
