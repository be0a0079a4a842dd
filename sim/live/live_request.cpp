#include "sim/live/live_request.h"

#include <cmath>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "sim/display/frame_buffer.h"

namespace panelsim::live {
namespace {

using nlohmann::json;

ParsedRequest refuse(std::string why) {
    return {std::nullopt, std::move(why)};
}

// Parses the body as one JSON object that holds exactly the given keys.
std::optional<json> object(std::string_view body, std::initializer_list<const char*> keys,
                           std::string& error) {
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
            // Quoted as a JSON string: a key with a line break still makes a one-line reason.
            error = "unknown key " +
                    json(item.key()).dump(-1, ' ', false, json::error_handler_t::replace);
            return std::nullopt;
        }
    }
    return value;
}

// An integer in [0, limit); JSON numbers such as 12.0 count as integers, 12.5 does not.
std::optional<int> index(const json& value, int limit) {
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0 && v < limit) {
            return static_cast<int>(v);
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (std::isfinite(v) && v == std::floor(v) && v >= 0 && v < limit) {
            return static_cast<int>(v);
        }
    }
    return std::nullopt;
}

} // namespace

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
    const auto x = index((*value)["x"], FrameBuffer::kWidth);
    const auto y = index((*value)["y"], FrameBuffer::kHeight);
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
    const auto channel = index((*value)["channel"], static_cast<int>(protocol::kChannels));
    if (!channel) {
        return refuse("\"channel\" must be an integer from 0 to " +
                      std::to_string(protocol::kChannels - 1));
    }
    const json& reading = (*value)["value"];
    // The JSON parser turns numbers too large for a double into infinity.
    if (!reading.is_number() || !std::isfinite(reading.get<double>())) {
        return refuse("\"value\" must be a finite number");
    }
    return {ChannelRequest{static_cast<std::size_t>(*channel), reading.get<double>()}, {}};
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
    return refuse("unknown clock action (pause, resume, step)");
}

} // namespace panelsim::live
