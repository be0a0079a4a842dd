// Scenario files: every step read with its fields, and every bad file refused before a run
// with one line that names the file's line.
#include <gtest/gtest.h>

#include <string>

#include "sim/base/input_error.h"
#include "sim/scenario/scenario_reader.h"

using namespace panelsim;
using namespace panelsim::scenario;

namespace {

// Gives the message of the InputError, or "(read)" when the text was accepted. No expected message
// starts that way, so a bad file that gets through fails its comparison. Only InputError is
// caught: an exception of another type, such as one from the YAML library, escapes and fails the
// test.
std::string refusal(const std::string& text) {
    try {
        readScenarioText(text, "s.yaml");
    } catch (const InputError& e) {
        return e.what();
    }
    return "(read)";
}

TEST(ScenarioReader, ReadsEveryStep) {
    const Scenario s = readScenarioText(R"(name: pump and module
steps:
  - run: 250ms
  - name: first scan
    run_until: {scans: 1, timeout: 2}
  - run_until: {variables: {Module_ERROR: 1}}
  - touch: {x: 170, y: 115, ms: 80}
  - control: {port: COM2, name: channel, channel: 3, value: nan}
  - set_channel: {channel: 0, value: 12.5}
  - fault: silence
  - fault: {fault: late, seconds: 1.5}
  - clear_faults: {}
  - expect_variables: {Pump_RUN: 1, Tank_LEVEL: -12}
  - expect_console: pump on
  - expect_console: {text: "module 1", timeout: 2s}
  - expect_serial: {port: COM1, text: "#01", direction: received, timeout: 0.5}
  - expect_screen: {golden: golden/main.png, region: [10, 20, 100, 50], tolerance: 8}
  - screenshot: out.png
)",
                                        "pump.yaml");
    EXPECT_EQ(s.name, "pump and module");
    ASSERT_EQ(s.steps.size(), 15u);
    EXPECT_EQ(std::get<scenario::Run>(s.steps[0].action).microseconds, 250'000u);
    // A step without a name of its own is called by its key and its line.
    EXPECT_EQ(s.steps[0].name, "run (line 3)");
    EXPECT_EQ(s.steps[1].name, "first scan");
    EXPECT_EQ(std::get<RunUntil>(s.steps[1].action).scans, 1u);
    // A bare number is in seconds, so 2 becomes 2'000'000 microseconds.
    EXPECT_EQ(std::get<RunUntil>(s.steps[1].action).timeoutMicroseconds, 2'000'000u);
    // This step gives no timeout, so the default of 10 seconds applies.
    EXPECT_EQ(std::get<RunUntil>(s.steps[2].action).timeoutMicroseconds, 10'000'000u);
    const auto& touch = std::get<scenario::Touch>(s.steps[3].action);
    EXPECT_EQ(touch.x, 170);
    EXPECT_EQ(touch.holdMicroseconds, 80'000u);
    const auto& control = std::get<Control>(s.steps[4].action);
    EXPECT_EQ(control.port, "COM2");
    EXPECT_EQ(control.name, "channel");
    // Port and name are taken out into their own fields; what is left, channel and value, stays in
    // the file's order.
    ASSERT_EQ(control.arguments.size(), 2u);
    EXPECT_EQ(control.arguments[1].first, "value");
    // The value is kept as text with its line, not turned into a number, so "nan" comes through as
    // written.
    EXPECT_EQ(control.arguments[1].second.text, "nan");
    EXPECT_EQ(control.arguments[1].second.line, 8);
    // set_channel is read into the same Control type, and COM1 is the port when the step names
    // none.
    EXPECT_EQ(std::get<Control>(s.steps[5].action).port, "COM1");
    // The short form, a bare word after fault, gives the same kind of control as the mapping form.
    const auto& silence = std::get<Control>(s.steps[6].action);
    EXPECT_EQ(silence.name, "fault");
    EXPECT_EQ(silence.arguments.size(), 2u); // fault and on: true
    // "on" is added after the fields from the file, so it comes last here, behind fault and
    // seconds.
    EXPECT_EQ(std::get<Control>(s.steps[7].action).arguments.back().first, "on");
    EXPECT_EQ(std::get<Control>(s.steps[8].action).name, "clear-faults");
    // Variables keep the file's order: index 1 is Tank_LEVEL, and negative values are accepted.
    EXPECT_EQ(std::get<ExpectVariables>(s.steps[9].action).variables[1].second, -12);
    EXPECT_EQ(std::get<ExpectText>(s.steps[10].action).text, "pump on");
    EXPECT_EQ(std::get<ExpectText>(s.steps[11].action).timeoutMicroseconds, 2'000'000u);
    const auto& serial = std::get<ExpectText>(s.steps[12].action);
    // The direction field selects the source, so console and serial expectations can share the
    // ExpectText type.
    EXPECT_EQ(serial.source, ExpectText::Source::Received);
    EXPECT_EQ(serial.port, "COM1");
    const auto& screen = std::get<ExpectScreen>(s.steps[13].action);
    EXPECT_EQ(screen.golden, "golden/main.png");
    // The region is x, y, width, height, so [10, 20, 100, 50] has the width 100.
    EXPECT_EQ(screen.width, 100);
    EXPECT_EQ(screen.tolerance, 8);
    EXPECT_EQ(std::get<scenario::Screenshot>(s.steps[14].action).path, "out.png");

    // Without a name field the scenario takes the file's name, with directory and extension
    // dropped.
    EXPECT_EQ(readScenarioText("steps: [{run: 1}]", "dir/short.yaml").name, "short");
}

TEST(ScenarioReader, RefusesABadFileNamingItsLine) {
    const struct {
        const char* text;
        const char* refusal; // the whole start of the message
    } cases[] = {
        {"steps:\n  - run: 1\n  - toch: {x: 1, y: 2}\n", "s.yaml:3: unknown step 'toch'"},
        {"steps:\n  - touch: {x: 1}\n", "s.yaml:2: step 'touch' needs 'y'"},
        {"steps:\n  - touch: {x: 1, y: 2, z: 3}\n", "s.yaml:2: step 'touch' has no field 'z'"},
        {"steps:\n  - touch: {x: 320, y: 2}\n", "s.yaml:2: x must be a whole number from 0 to 319"},
        {"steps:\n  - touch: {x: one, y: 2}\n", "s.yaml:2: x must be a whole number"},
        {"steps:\n  - run: soon\n", "s.yaml:2: step 'run' must be a time"},
        {"steps:\n  - run: -1\n", "s.yaml:2: step 'run' must be a time"},
        {"steps:\n  - run: [1]\n", "s.yaml:2: step 'run' must be a time"},
        {"steps:\n  - expect_variables: {A: 1.5}\n", "s.yaml:2: A must be a whole number"},
        {"steps:\n  - expect_variables: {}\n", "s.yaml:2: step 'expect_variables' must name"},
        {"steps:\n  - expect_console: {timeout: 1}\n",
         "s.yaml:2: step 'expect_console' needs 'text'"},
        {"steps:\n  - expect_serial: {text: x}\n", "s.yaml:2: step 'expect_serial' needs 'port'"},
        {"steps:\n  - expect_serial: {port: COM1, text: x, direction: both}\n",
         "s.yaml:2: direction must be sent or received"},
        {"steps:\n  - expect_screen: {golden: g.png, region: [0, 0, 400, 1]}\n",
         "s.yaml:2: region's width must be a whole number from 1 to 320"},
        {"steps:\n  - expect_screen: {golden: g.png, region: [0, 0]}\n",
         "s.yaml:2: region must be [x, y, width, height]"},
        {"steps:\n  - run_until: {timeout: 1}\n", "s.yaml:2: step 'run_until' needs 'scans'"},
        {"steps:\n  - run: 1\n    touch: {x: 1, y: 1}\n", "s.yaml:3: one step per list entry"},
        {"steps:\n  - name: only a name\n", "s.yaml:2: the step names no action"},
        {"steps:\n  - run\n", "s.yaml:2: step 1 must be a mapping"},
        {"steps:\n  - control: {channel: 1}\n", "s.yaml:2: step 'control' needs 'name'"},
        {"steps:\n  - control: {name: channel, value: [1, 2]}\n",
         "s.yaml:2: the control's argument 'value' must be a single value"},
        {"steps: []\n", "s.yaml:1: steps must be a list of one or more steps"},
        {"name: x\n", "s.yaml:1: the scenario needs 'steps'"},
        {"steps: [{run: 1}]\nsetup: 2\n", "s.yaml:2: the scenario has no field 'setup'"},
        {"steps: [{run: 1}]\nsteps: [{run: 2}]\n", "s.yaml:2: the scenario has 'steps' twice"},
        {"- run: 1\n", "s.yaml:1: a scenario file is a mapping"},
        {"", "s.yaml:1: a scenario file is a mapping"},
        {"steps: [{run: 1}\n", "s.yaml:"},  // the library's own syntax error
        {"steps: *nowhere\n", "s.yaml:1:"}, // an alias of nothing
    };
    for (const auto& c : cases) {
        const std::string r = refusal(c.text);
        // rfind with position 0 can match only at the start, so this is a prefix test. An expected
        // text may therefore stop early, as the syntax error's does, and leave the library's
        // wording open.
        EXPECT_EQ(r.rfind(c.refusal, 0), 0u) << c.text << "\n  gave: " << r;
        // The message must stay on one line, also where the library's own text is part of it.
        EXPECT_EQ(r.find('\n'), std::string::npos) << r;
    }
}

// Parsing by recursion uses stack for each level, so input this deep could end the whole test
// program instead of failing one check. Getting an InputError back at all is the main point here.
TEST(ScenarioReader, RefusesNestingBeyondTheLibrarysGuardWithoutRunningOutOfStack) {
    const int deep = 5000;
    // The brackets balance, so this is well-formed YAML and the depth is what makes it unusual.
    const std::string flow = "steps: " + std::string(deep, '[') + std::string(deep, ']') + "\n";
    EXPECT_EQ(refusal(flow).rfind("s.yaml:1:", 0), 0u);
    std::string block = "steps:\n";
    // Each "- " opens a list inside the one before it, so a single line nests 5000 block lists.
    for (int i = 0; i < deep; ++i) {
        block += "- ";
    }
    block += "x\n";
    EXPECT_EQ(refusal(block).rfind("s.yaml:", 0), 0u);
    // One byte over the limit is enough. The text is only a YAML comment, which if parsed would be
    // refused as no mapping, with a line number; the expected message has none, so the size has to
    // be checked first.
    EXPECT_EQ(refusal(std::string(kMostFileBytes + 1, '#')).rfind("s.yaml: larger than", 0), 0u);
}

} // namespace
