#include "sim/module/device_controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "sim/base/value_text.h"

namespace panelsim {
namespace {

using nlohmann::json;

using Form = ArgumentSpec::Form;

// The longest time a control takes, as the command line's times go.
constexpr double kMaxTimeSeconds = 1e9;

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c == '-') {
            c = '_';
        }
    }
    return text;
}

std::string rangeText(const ArgumentSpec& a) {
    return std::to_string(a.min) + " to " + std::to_string(a.max);
}

std::string choiceText(const ArgumentSpec& a) {
    std::string out;
    for (const auto& c : a.choices) {
        out += (out.empty() ? "" : ", ") + c;
    }
    return out;
}

[[noreturn]] void refuse(const ControlSpec& controlSpec, const ArgumentSpec& a,
                         const std::string& why) {
    throw InputError(controlSpec.name + ": " + a.name + " " + why);
}

json readingJson(double v) {
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    return v;
}

json fromWord(const ControlSpec& controlSpec, const ArgumentSpec& a, const std::string& word) {
    switch (a.form) {
    case Form::Integer: {
        std::int64_t v = 0;
        const char* end = word.data() + word.size();
        const auto [ptr, ec] = std::from_chars(word.data(), end, v);
        // A sign on a count from zero is no way to write it ("-0").
        const bool signed_ = !word.empty() && word[0] == '-' && a.min >= 0;
        if (word.empty() || signed_ || ec != std::errc{} || ptr != end || v < a.min || v > a.max) {
            refuse(controlSpec, a,
                   "is a whole number from " + rangeText(a) + ", not '" + word + "'");
        }
        return v;
    }
    case Form::Reading: {
        const auto v = parseValueText(word);
        if (!v) {
            refuse(controlSpec, a, "is a number (or nan, inf, -inf), not '" + word + "'");
        }
        return readingJson(*v);
    }
    case Form::Choice:
        if (std::find(a.choices.begin(), a.choices.end(), word) == a.choices.end()) {
            refuse(controlSpec, a, "is one of " + choiceText(a) + ", not '" + word + "'");
        }
        return word;
    case Form::Switch:
        if (word != "on" && word != "off") {
            refuse(controlSpec, a, "is on or off, not '" + word + "'");
        }
        return word == "on";
    case Form::Time: {
        const auto us = parseTimeText(word);
        if (!us) {
            refuse(controlSpec, a,
                   "is a time (" + std::string(kTimeTextForms) + "), not '" + word + "'");
        }
        return *us;
    }
    }
    return nullptr;
}

json fromJson(const ControlSpec& controlSpec, const ArgumentSpec& a, const json& v) {
    switch (a.form) {
    case Form::Integer: {
        if (!v.is_number_integer() && !(v.is_number_float() && std::isfinite(v.get<double>()) &&
                                        std::trunc(v.get<double>()) == v.get<double>())) {
            refuse(controlSpec, a, "must be a whole number");
        }
        const double d = v.get<double>();
        if (d < static_cast<double>(a.min) || d > static_cast<double>(a.max)) {
            refuse(controlSpec, a, "must be from " + rangeText(a));
        }
        return v.is_number_integer() ? v : json(static_cast<std::int64_t>(d));
    }
    case Form::Time: {
        // Seconds, as every time a user gives; held as whole microseconds.
        const double d = v.is_number() ? v.get<double>() : -1.0;
        if (!std::isfinite(d) || d < 0 || d > kMaxTimeSeconds) {
            refuse(controlSpec, a, "must be a number of seconds from 0");
        }
        return static_cast<std::uint64_t>(std::llround(d * 1e6));
    }
    case Form::Reading:
        if (v.is_number()) {
            return readingJson(v.get<double>());
        }
        if (v.is_string() && (v == "nan" || v == "inf" || v == "-inf")) {
            return v;
        }
        refuse(controlSpec, a, "must be a number or \"nan\", \"inf\", \"-inf\"");
    case Form::Choice:
        if (!v.is_string() || std::find(a.choices.begin(), a.choices.end(), v.get<std::string>()) ==
                                  a.choices.end()) {
            refuse(controlSpec, a, "must be one of " + choiceText(a));
        }
        return v;
    case Form::Switch:
        if (!v.is_boolean()) {
            refuse(controlSpec, a, "must be true or false");
        }
        return v;
    }
    return nullptr;
}

std::size_t requiredCount(const ControlSpec& controlSpec) {
    return static_cast<std::size_t>(
        std::count_if(controlSpec.arguments.begin(), controlSpec.arguments.end(),
                      [](const ArgumentSpec& a) { return !a.optional; }));
}

} // namespace

ControlArguments argumentsFromWords(const ControlSpec& controlSpec,
                                    const std::vector<std::string>& words) {
    if (words.size() < requiredCount(controlSpec) || words.size() > controlSpec.arguments.size()) {
        throw InputError(controlSpec.name + ": expected " + usageOf(controlSpec));
    }
    json out = json::object();
    for (std::size_t i = 0; i < words.size(); ++i) {
        out[controlSpec.arguments[i].name] =
            fromWord(controlSpec, controlSpec.arguments[i], words[i]);
    }
    return out;
}

ControlArguments checkArguments(const ControlSpec& controlSpec, const json& given) {
    if (!given.is_object()) {
        throw InputError(controlSpec.name + ": arguments are an object of names and values");
    }
    for (const auto& item : given.items()) {
        const std::string& key = item.key();
        if (std::none_of(controlSpec.arguments.begin(), controlSpec.arguments.end(),
                         [&key](const ArgumentSpec& a) { return a.name == key; })) {
            throw InputError(controlSpec.name + ": no argument '" + key + "' (" +
                             usageOf(controlSpec) + ")");
        }
    }
    json out = json::object();
    for (const ArgumentSpec& a : controlSpec.arguments) {
        if (!given.contains(a.name)) {
            if (!a.optional) {
                throw InputError(controlSpec.name + ": " + a.name + " is missing (" +
                                 usageOf(controlSpec) + ")");
            }
            continue;
        }
        out[a.name] = fromJson(controlSpec, a, given[a.name]);
    }
    return out;
}

double readingOf(const json& value) {
    if (value.is_string()) {
        const std::string s = value;
        if (s == "nan") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        return s == "-inf" ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
    }
    return value.get<double>();
}

json argumentsAsGiven(const ControlSpec& controlSpec, const ControlArguments& arguments) {
    json out = arguments;
    for (const ArgumentSpec& a : controlSpec.arguments) {
        if (a.form == Form::Time && out.contains(a.name)) {
            out[a.name] = static_cast<double>(out[a.name].get<std::uint64_t>()) / 1e6;
        }
    }
    return out;
}

std::string usageOf(const ControlSpec& controlSpec) {
    std::string out = controlSpec.name;
    for (const ArgumentSpec& a : controlSpec.arguments) {
        std::string word;
        switch (a.form) {
        case Form::Switch:
            word = "on|off";
            break;
        case Form::Choice:
            if (a.choices.size() > 4) {
                word = upper(a.name);
            } else {
                for (const auto& c : a.choices) {
                    word += (word.empty() ? "" : "|") + c;
                }
            }
            break;
        default:
            word = upper(a.name);
        }
        out += ' ' + (a.optional ? "[" + word + "]" : word);
    }
    return out;
}

const ControlSpec* findControl(const std::vector<ControlSpec>& controls, std::string_view name) {
    const auto it = std::find_if(controls.begin(), controls.end(),
                                 [&](const ControlSpec& c) { return c.name == name; });
    return it == controls.end() ? nullptr : &*it;
}

} // namespace panelsim
