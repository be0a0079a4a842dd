// What a page may ask of the live view, and the checks a request passes before anything is
// queued for the simulation. Parsing is pure: no simulation, no server, so the rules can be
// tested on their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sim/module/module_fault.h"
#include "sim/module/protocol.h"
#include "sim/simulation/touch.h"

namespace panelsim::live {

// Bodies larger than this are refused: every control request fits in a few dozen bytes.
inline constexpr std::size_t kMaxBodyBytes = 1024;

struct TouchRequest {
    TouchKind kind = TouchKind::Down;
    int x = 0;
    int y = 0;
    bool operator==(const TouchRequest&) const = default;
};

struct ChannelRequest {
    std::size_t channel = 0;
    double value = 0.0;
    bool operator==(const ChannelRequest&) const = default;
};

struct FaultRequest {
    ModuleFault fault = ModuleFault::Silence;
    bool on = true;
    bool operator==(const FaultRequest&) const = default;
};

// PowerCut: the power goes now (the panel runs no more).
enum class ClockRequest { Pause, Resume, Step, PowerCut };

using ControlRequest = std::variant<TouchRequest, ChannelRequest, FaultRequest, ClockRequest>;

// A request that passed, or the one-line reason it did not.
struct ParsedRequest {
    std::optional<ControlRequest> request;
    std::string error;
};

// The Content-Type of a control request: the media type application/json (in any case) and
// nothing else, with optional parameters ("; charset=utf-8"); a charset must be UTF-8.
bool isJsonContentType(std::string_view value);

// Bodies are JSON objects, one each, with nothing after it but white space:
//   touch   {"kind": "down"|"move"|"up", "x": 0..319, "y": 0..239}
//   channel {"channel": 0..7, "value": finite number}
//   fault   {"fault": "silence"|"late"|"garbage"|"truncated"|"wrong-address"|"bad-checksum",
//            "on": true|false}
// Unknown keys are refused too, so that a typo never passes silently, and so is a key given
// twice.
ParsedRequest parseTouch(std::string_view body);
ParsedRequest parseChannel(std::string_view body);
ParsedRequest parseFault(std::string_view body);
// "pause", "resume", "step" or "power-cut"; the body is not read.
ParsedRequest parseClock(std::string_view action);

} // namespace panelsim::live
