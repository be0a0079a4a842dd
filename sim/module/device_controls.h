// What a built-in device lets a front end do, described so that the command line, the live
// view, the debugger's monitor and Python can drive any device type without knowing it:
// each control's name and arguments (their names, forms and ranges), and one place that
// turns words or JSON into checked arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/base/input_error.h"

namespace panelsim {

struct ArgumentSpec {
    enum class Form {
        Integer, // a whole number from min to max
        Reading, // a number, or nan, inf, -inf
        Choice,  // one of choices
        Switch,  // on or off (true or false in JSON)
        Time,    // a span of virtual time: seconds, or with s, ms or us (seconds in JSON)
    };
    std::string name;
    Form form = Form::Integer;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::vector<std::string> choices;
    bool optional = false; // may be left out (at the end only)
};

struct ControlSpec {
    std::string name;
    std::vector<ArgumentSpec> arguments;
    std::string help; // one line
};

// A control's checked arguments, by name: Integer as an integer, Time as whole microseconds,
// Reading as a number or one of the strings "nan", "inf", "-inf" (JSON has no such numbers),
// Choice as a string, Switch as a boolean. Left-out optional arguments are absent.
using ControlArguments = nlohmann::json;

// "3 1.5" for channel(channel, value): one word per argument, in order. InputError names the
// argument that does not fit, or says how many are wanted.
ControlArguments argumentsFromWords(const ControlSpec& controlSpec,
                                    const std::vector<std::string>& words);
// {"channel": 3, "value": 1.5}: every required argument there, nothing unknown, each of its
// form and in range (a Time in seconds). InputError names the first that is not.
ControlArguments checkArguments(const ControlSpec& controlSpec, const nlohmann::json& given);
// A checked Reading as a double (NaN and infinities included).
double readingOf(const nlohmann::json& value);
// Checked arguments as a user gives them again (a Time in seconds): what a recording notes.
nlohmann::json argumentsAsGiven(const ControlSpec& controlSpec, const ControlArguments& arguments);
// "channel K VALUE": the control with its arguments' names, optional ones in brackets.
std::string usageOf(const ControlSpec& controlSpec);

// The control of that name, or null.
const ControlSpec* findControl(const std::vector<ControlSpec>& controls, std::string_view name);

} // namespace panelsim
