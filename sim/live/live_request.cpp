#include "sim/live/live_request.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <vector>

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

// What the parsed value loses: how each number was written (a number with a fraction or an
// exponent is kept by its top-level key as written), and whether an object names a key twice
// (the parsed value keeps the last one silently).
class BodyFacts final : public nlohmann::json_sax<json> {
  public:
    std::map<std::string, std::string> floats;
    std::optional<std::string> duplicate;

    bool number_float(number_float_t, const string_t& text) override {
        if (depth_ == 1) {
            floats[key_] = text;
        }
        return true;
    }
    bool key(string_t& name) override {
        key_ = name;
        if (!keys_.empty() && !keys_.back().insert(name).second && !duplicate) {
            duplicate = name;
        }
        return true;
    }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return ++depth_, true;
    }
    bool end_object() override {
        keys_.pop_back();
        return --depth_, true;
    }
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
    std::vector<std::set<std::string>> keys_; // the keys seen in each open object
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

// A key as a JSON string: a key with a line break still makes a one-line reason.
std::string jsonQuoted(const std::string& key) {
    return json(key).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Parses the body as one JSON object, each key once.
std::optional<Body> parsedBody(std::string_view body, std::string& error) {
    if (body.size() > kMaxBodyBytes) {
        error = "body too large (" + std::to_string(body.size()) + " bytes, at most " +
                std::to_string(kMaxBodyBytes) + ")";
        return std::nullopt;
    }
    // The parser takes a NUL byte for the end of the text and would accept what follows it.
    if (body.find('\0') != std::string_view::npos) {
        error = "body holds a NUL byte";
        return std::nullopt;
    }
    // No exceptions from the parser: a discarded value marks malformed text (trailing bytes
    // other than white space included).
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded()) {
        error = "body is not valid JSON";
        return std::nullopt;
    }
    if (!value.is_object()) {
        error = "body must be a JSON object";
        return std::nullopt;
    }
    BodyFacts facts;
    json::sax_parse(body, &facts);
    if (facts.duplicate) {
        error = "key " + jsonQuoted(*facts.duplicate) + " given twice";
        return std::nullopt;
    }
    return Body{std::move(value), std::move(facts.floats)};
}

// The body's keys: every one of keys there, and none but those and the optional ones.
bool holdsKeys(const Body& body, const std::vector<std::string>& keys,
               const std::vector<std::string>& optional, std::string& error) {
    for (const auto& key : keys) {
        if (!body.value.contains(key)) {
            error = "missing \"" + key + "\"";
            return false;
        }
    }
    for (const auto& item : body.value.items()) {
        const auto named = [&](const std::string& key) { return item.key() == key; };
        const bool known = std::any_of(keys.begin(), keys.end(), named) ||
                           std::any_of(optional.begin(), optional.end(), named);
        if (!known) {
            error = "unknown key " + jsonQuoted(item.key());
            return false;
        }
    }
    return true;
}

// Parses the body as one JSON object that holds exactly the given keys.
std::optional<Body> object(std::string_view body, const std::vector<std::string>& keys,
                           const std::vector<std::string>& optional, std::string& error) {
    auto parsed = parsedBody(body, error);
    if (!parsed || !holdsKeys(*parsed, keys, optional, error)) {
        return std::nullopt;
    }
    return parsed;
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

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads a token (or, when allowed, a quoted string, unquoted into out) at text[pos].
bool readWord(std::string_view text, std::size_t& pos, bool quotedAllowed, std::string& out) {
    out.clear();
    if (quotedAllowed && pos < text.size() && text[pos] == '"') {
        for (++pos; pos < text.size(); ++pos) {
            char c = text[pos];
            if (c == '"') {
                ++pos;
                return true;
            }
            if (c == '\\') {
                if (++pos == text.size()) {
                    return false;
                }
                c = text[pos];
            }
            out += c;
        }
        return false; // no closing quote
    }
    const std::size_t start = pos;
    while (pos < text.size() && isTokenChar(text[pos])) {
        out += text[pos++];
    }
    return pos > start;
}

void skipSpace(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
}

} // namespace

bool isJsonContentType(std::string_view value) {
    constexpr std::string_view kType = "application/json";
    std::size_t pos = 0;
    skipSpace(value, pos);
    if (!sameText(value.substr(pos, kType.size()), kType)) {
        return false;
    }
    pos += kType.size();
    while (true) {
        skipSpace(value, pos);
        if (pos == value.size()) {
            return true;
        }
        if (value[pos] != ';') {
            return false; // "application/jsonx", "application/json text/plain"
        }
        ++pos;
        skipSpace(value, pos);
        if (pos == value.size() || value[pos] == ';') {
            continue; // an empty parameter
        }
        std::string name;
        std::string parameter;
        if (!readWord(value, pos, false, name) || pos == value.size() || value[pos] != '=' ||
            !readWord(value, ++pos, true, parameter)) {
            return false;
        }
        if (sameText(name, "charset") && !sameText(parameter, "utf-8")) {
            return false;
        }
    }
}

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
    const auto value = parsedBody(body, error);
    if (!value) {
        return refuse(error);
    }
    // What the body names first: the port and the control.
    const json& peek = value->value;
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
    const ControlSpec* controlSpec = findControl(view->controls, name);
    if (controlSpec == nullptr) {
        ParsedRequest r = refuse(port + " has no control \"" + name + "\"");
        r.conflict = true;
        return r;
    }
    std::vector<std::string> required;
    for (const ArgumentSpec& a : controlSpec->arguments) {
        (a.optional ? optional : required).push_back(a.name);
    }
    if (!holdsKeys(*value, required, optional, error)) {
        return refuse(error);
    }
    DeviceRequest request{port, name, json::object()};
    for (const ArgumentSpec& a : controlSpec->arguments) {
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
    if (action == "power-cut") {
        return {ClockRequest::PowerCut, {}};
    }
    return refuse("unknown clock action (pause, resume, step, power-cut)");
}

} // namespace panelsim::live
