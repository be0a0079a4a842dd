#include "sim/live/live_request.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/base/value_text.h"
#include "sim/display/frame_buffer.h"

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

    const json& operator[](const char* key) const { return value[key]; }
    std::string_view floatText(const char* key) const {
        const auto it = floatTexts.find(key);
        return it == floatTexts.end() ? std::string_view{} : std::string_view(it->second);
    }
};

// A key as a JSON string: a key with a line break still makes a one-line reason.
std::string jsonQuoted(const std::string& key) {
    return json(key).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Parses the body as one JSON object that holds exactly the given keys.
std::optional<Body> object(std::string_view body, std::initializer_list<const char*> keys,
                           std::string& error) {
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
    for (const char* key : keys) {
        if (!value.contains(key)) {
            error = std::string("missing \"") + key + "\"";
            return std::nullopt;
        }
    }
    for (const auto& item : value.items()) {
        bool known = false;
        for (const char* key : keys) {
            known = known || item.key() == key;
        }
        if (!known) {
            error = "unknown key " + jsonQuoted(item.key());
            return std::nullopt;
        }
    }
    return Body{std::move(value), std::move(facts.floats)};
}

// An integer in [0, limit), written as one (12) or with a fraction of zeros only (12.0).
// Signs, exponents and other fractions are refused even where they name a whole number in
// range: -0.0 and 1e-400 (which a double holds as 0) are not pixel 0.
std::optional<int> index(const Body& body, const char* key, int limit) {
    const json& value = body[key];
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0 && v < limit) {
            return static_cast<int>(v);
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
        if (wholeDigits && v >= 0 && v < limit) {
            return static_cast<int>(v);
        }
    }
    return std::nullopt;
}

// True when every digit before the exponent is 0: a number written as zero.
bool writtenAsZero(std::string_view text) {
    const std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
    return mantissa.find_first_of("123456789") == std::string_view::npos;
}

// A reading: a number that a double holds as written (no overflow to infinity, no underflow
// to zero or below the normal range), or "nan", "inf", "-inf" as on the command line.
std::optional<double> reading(const Body& body, const char* key) {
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
    const auto value = object(body, {"kind", "x", "y"}, error);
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

ParsedRequest parseChannel(std::string_view body) {
    std::string error;
    const auto value = object(body, {"channel", "value"}, error);
    if (!value) {
        return refuse(error);
    }
    const auto channel = index(*value, "channel", static_cast<int>(protocol::kChannels));
    if (!channel) {
        return refuse("\"channel\" must be an integer from 0 to " +
                      std::to_string(protocol::kChannels - 1));
    }
    const auto v = reading(*value, "value");
    if (!v) {
        return refuse("\"value\" must be a number a double holds as written, or \"nan\", "
                      "\"inf\", \"-inf\"");
    }
    return {ChannelRequest{static_cast<std::size_t>(*channel), *v}, {}};
}

ParsedRequest parseFault(std::string_view body) {
    std::string error;
    const auto value = object(body, {"fault", "on"}, error);
    if (!value) {
        return refuse(error);
    }
    const json& name = (*value)["fault"];
    const auto fault =
        name.is_string() ? faultFromName(name.get<std::string>()) : std::optional<ModuleFault>{};
    if (!fault) {
        return refuse("unknown fault (" + faultNameList() + ")");
    }
    const json& on = (*value)["on"];
    if (!on.is_boolean()) {
        return refuse("\"on\" must be true or false");
    }
    return {FaultRequest{*fault, on.get<bool>()}, {}};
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
