// A scenario file's run, as read (scenario_reader.h): a name and its steps, each with the
// line it starts on. Control arguments stay as written until the ports of the simulation they
// drive say what each must be (scenario_runner.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace panelsim::scenario {

// A scalar as written, with its line.
struct Scalar {
    std::string text;
    int line = 0;
};

struct Run {
    std::uint64_t microseconds = 0;
};
// Until every variable holds its value, or this many more scans have ended.
struct RunUntil {
    std::vector<std::pair<std::string, std::int64_t>> variables;
    std::optional<std::uint64_t> scans;
    std::uint64_t timeoutMicroseconds = 0;
};
struct Touch {
    int x = 0;
    int y = 0;
    std::uint64_t holdMicroseconds = 100'000;
};
// A control of the device on a port, its arguments by name.
struct Control {
    std::string port;
    std::string name;
    std::vector<std::pair<std::string, Scalar>> arguments;
};
struct ExpectVariables {
    std::vector<std::pair<std::string, std::int64_t>> variables;
};
// Text that must show on the console (or a port's traffic) within the time-out; what it
// matched is passed, so that the next expectation looks after it.
struct ExpectText {
    enum class Source { Console, Sent, Received };
    Source source = Source::Console;
    std::string port; // for the traffic: the port
    std::string text;
    std::uint64_t timeoutMicroseconds = 1'000'000;
};
struct ExpectScreen {
    std::string golden; // a path, from the scenario file's folder
    int x = 0;
    int y = 0;
    int width = 320;
    int height = 240;
    int tolerance = 0;
};
struct Screenshot {
    std::string path;
};

using Action = std::variant<Run, RunUntil, Touch, Control, ExpectVariables, ExpectText,
                            ExpectScreen, Screenshot>;

struct Step {
    std::string name; // as given, or "KIND (line N)"
    std::string kind; // the step's key, as written
    int line = 0;
    Action action;
};

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

} // namespace panelsim::scenario
