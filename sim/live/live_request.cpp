#include "sim/live/live_request.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "sim/base/value_text.h"
#include "sim/display/frame_buffer.h"
#include "sim/serial/port_names.h"

namespace panelsim::live {
namespace {

using nlohmann::json;

ParsedRequest refuse(std::string why) {
    return {std::nullopt, std::move(why)};
}

// The parsed value loses how a number was written; these checks need it. A number with a
// fraction or an exponent is kept by its top-level key as written.
class NumberTexts final : public nlohmann::json_sax<json> {
  public:
    std::map<std::string, std::string> floats;

    bool number_float(number_float_t, const string_t& text) override {
        if (depth_ == 1) {
            floats[key_] = text;
        }
        return true;
    }
    bool key(string_t& name) override {
        key_ = name;
        return true;
    }
    bool start_object(std::size_t) override { return ++depth_, true; }
    bool end_object() override { return --depth_, true; }
    bool start_array(std::size_t) override { return ++depth_, true; }
    bool end_array() override { return --depth_, true; }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
        return false;
    }

  private:
    int depth_ = 0;
    std::string key_;
};

// A parsed control request body and how its numbers were written.
struct Body {
    json value;
    std::map<std::string, std::string> floatTexts;

    const json& operator[](const std::string& key) const { return value[key]; }
    std::string_view floatText(const std::string& key) const {
        const auto it = floatTexts.find(key);
        return it == floatTexts.end() ? std::string_view{} : std::string_view(it->second);
    }
};

// Parses the body as one JSON object that holds exactly the given keys.
std::optional<Body> object(std::string_view body, const std::vector<std::string>& keys,
                           const std::vector<std::string>& optional, std::string& error) {
    if (body.size() > kMaxBodyBytes) {
        error = "body too large (" + std::to_string(body.size()) + " bytes, at most " +
                std::to_string(kMaxBodyBytes) + ")";
        return std::nullopt;
    }
    // No exceptions from the parser: a discarded value marks malformed text.
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded()) {
        error = "body is not valid JSON";
        return std::nullopt;
    }
    if (!value.is_object()) {
        error = "body must be a JSON object";
        return std::nullopt;
    }
    for (const auto& key : keys) {
        if (!value.contains(key)) {
            error = "missing \"" + key + "\"";
            return std::nullopt;
        }
    }
    for (const auto& item : value.items()) {
        const auto named = [&](const std::string& key) { return item.key() == key; };
        const bool known = std::any_of(keys.begin(), keys.end(), named) ||
                           std::any_of(optional.begin(), optional.end(), named);
        if (!known) {
            // Quoted as a JSON string: a key with a line break still makes a one-line reason.
            error = "unknown key " +
                    json(item.key()).dump(-1, ' ', false, json::error_handler_t::replace);
            return std::nullopt;
        }
    }
    NumberTexts texts;
    json::sax_parse(body, &texts);
    return Body{std::move(value), std::move(texts.floats)};
}

// An integer in [0, limit), written as one (12) or with a fraction of zeros only (12.0).
// Signs, exponents and other fractions are refused even where they name a whole number in
// range: -0.0 and 1e-400 (which a double holds as 0) are not pixel 0.
std::optional<std::int64_t> integer(const Body& body, const std::string& key, std::int64_t lowest,
                                    std::int64_t highest) {
    const json& value = body[key];
    if (value.is_number_integer()) {
        const auto v = value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX
                           ? highest + 1
                           : value.get<std::int64_t>();
        if (v >= lowest && v <= highest) {
            return v;
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const std::string_view text = body.floatText(key);
        const auto point = text.find('.');
        const bool wholeDigits =
            point != std::string_view::npos && point > 0 &&
            std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(point),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            text.find_first_not_of('0', point + 1) == std::string_view::npos;
        const double v = value.get<double>();
        if (wholeDigits && v >= static_cast<double>(lowest) && v <= static_cast<double>(highest)) {
            return static_cast<std::int64_t>(v);
        }
    }
    return std::nullopt;
}

std::optional<int> index(const Body& body, const char* key, int limit) {
    const auto v = integer(body, key, 0, limit - 1);
    return v ? std::optional(static_cast<int>(*v)) : std::nullopt;
}

// True when every digit before the exponent is 0: a number written as zero.
bool writtenAsZero(std::string_view text) {
    const std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
    return mantissa.find_first_of("123456789") == std::string_view::npos;
}

// A reading: a number that a double holds as written (no overflow to infinity, no underflow
// to zero or below the normal range), or "nan", "inf", "-inf" as on the command line.
std::optional<double> reading(const Body& body, const std::string& key) {
    const json& value = body[key];
    if (value.is_string()) {
        const auto parsed = parseValueText(value.get<std::string>());
        if (parsed && !std::isfinite(*parsed)) {
            return parsed;
        }
        return std::nullopt;
    }
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double v = value.get<double>();
    if (value.is_number_float()) {
        const bool underflow =
            v == 0 ? !writtenAsZero(body.floatText(key)) : std::fpclassify(v) == FP_SUBNORMAL;
        if (!std::isfinite(v) || underflow) {
            return std::nullopt;
        }
    }
    return v;
}

} // namespace

ParsedRequest parseTouch(std::string_view body) {
    std::string error;
    const auto value = object(body, {"kind", "x", "y"}, {}, error);
    if (!value) {
        return refuse(error);
    }
    TouchRequest touch;
    const json& kind = (*value)["kind"];
    if (kind == "down") {
        touch.kind = TouchKind::Down;
    } else if (kind == "move") {
        touch.kind = TouchKind::Move;
    } else if (kind == "up") {
        touch.kind = TouchKind::Up;
    } else {
        return refuse("\"kind\" must be \"down\", \"move\" or \"up\"");
    }
    const auto x = index(*value, "x", FrameBuffer::kWidth);
    const auto y = index(*value, "y", FrameBuffer::kHeight);
    if (!x) {
        return refuse("\"x\" must be an integer from 0 to " +
                      std::to_string(FrameBuffer::kWidth - 1));
    }
    if (!y) {
        return refuse("\"y\" must be an integer from 0 to " +
                      std::to_string(FrameBuffer::kHeight - 1));
    }
    touch.x = *x;
    touch.y = *y;
    return {touch, {}};
}

ParsedRequest parseDeviceControl(std::string_view body, std::string_view control,
                                 const std::vector<PortView>& ports) {
    std::string error;
    // What the body names first: the port and the control.
    if (body.size() > kMaxBodyBytes) {
        return refuse("body too large (" + std::to_string(body.size()) + " bytes, at most " +
                      std::to_string(kMaxBodyBytes) + ")");
    }
    const json peek = json::parse(body, nullptr, false);
    if (peek.is_discarded()) {
        return refuse("body is not valid JSON");
    }
    if (!peek.is_object()) {
        return refuse("body must be a JSON object");
    }
    std::string port = "COM1";
    if (peek.contains("port")) {
        const json& p = peek["port"];
        if (!p.is_string() || !portIndex(p.get<std::string>())) {
            return refuse("\"port\" must be \"COM1\" to \"COM4\"");
        }
        port = portName(*portIndex(p.get<std::string>()));
    }
    std::string name(control);
    std::vector<std::string> optional{"port"};
    if (name.empty()) {
        if (!peek.contains("control") || !peek["control"].is_string()) {
            return refuse("missing \"control\" (a name)");
        }
        name = peek["control"];
        optional.emplace_back("control");
    }
    const auto view =
        std::find_if(ports.begin(), ports.end(), [&](const PortView& v) { return v.port == port; });
    if (view == ports.end() || view->deviceType.empty()) {
        ParsedRequest r = refuse(port + " is not wired to the built-in module");
        r.conflict = true;
        return r;
    }
    const ControlSpec* spec = findControl(view->controls, name);
    if (spec == nullptr) {
        ParsedRequest r = refuse(port + " has no control \"" + name + "\"");
        r.conflict = true;
        return r;
    }
    std::vector<std::string> required;
    for (const ArgumentSpec& a : spec->arguments) {
        (a.optional ? optional : required).push_back(a.name);
    }
    const auto value = object(body, required, optional, error);
    if (!value) {
        return refuse(error);
    }
    DeviceRequest request{port, name, json::object()};
    for (const ArgumentSpec& a : spec->arguments) {
        if (!value->value.contains(a.name)) {
            continue;
        }
        const std::string quoted = "\"" + a.name + "\"";
        switch (a.form) {
        case ArgumentSpec::Form::Integer:
        case ArgumentSpec::Form::Time: {
            const bool time = a.form == ArgumentSpec::Form::Time;
            const auto v = integer(*value, a.name, time ? 0 : a.min, time ? INT64_MAX : a.max);
            if (!v) {
                return refuse(quoted + (time ? " must be whole microseconds from 0"
                                             : " must be an integer from " + std::to_string(a.min) +
                                                   " to " + std::to_string(a.max)));
            }
            request.arguments[a.name] = *v;
            break;
        }
        case ArgumentSpec::Form::Reading: {
            const auto v = reading(*value, a.name);
            if (!v) {
                return refuse(quoted + " must be a number a double holds as written, or "
                                       "\"nan\", \"inf\", \"-inf\"");
            }
            request.arguments[a.name] = std::isfinite(*v) ? json(*v)
                                        : std::isnan(*v)  ? json("nan")
                                        : *v > 0          ? json("inf")
                                                          : json("-inf");
            break;
        }
        case ArgumentSpec::Form::Choice: {
            const json& given = (*value)[a.name];
            if (!given.is_string() || std::find(a.choices.begin(), a.choices.end(),
                                                given.get<std::string>()) == a.choices.end()) {
                std::string names;
                for (const auto& c : a.choices) {
                    names += (names.empty() ? "" : ", ") + c;
                }
                return refuse("unknown " + a.name + " (" + names + ")");
            }
            request.arguments[a.name] = given;
            break;
        }
        case ArgumentSpec::Form::Switch:
            if (!(*value)[a.name].is_boolean()) {
                return refuse(quoted + " must be true or false");
            }
            request.arguments[a.name] = (*value)[a.name];
            break;
        }
    }
    return {std::move(request), {}};
}

ParsedRequest parseClock(std::string_view action) {
    if (action == "pause") {
        return {ClockRequest::Pause, {}};
    }
    if (action == "resume") {
        return {ClockRequest::Resume, {}};
    }
    if (action == "step") {
        return {ClockRequest::Step, {}};
    }
    return refuse("unknown clock action (pause, resume, step)");
}

} // namespace panelsim::live
