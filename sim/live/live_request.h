// What a page may ask of the live view, and the checks a request passes before anything is
// queued for the simulation. Parsing is pure: no simulation, no server, so the rules can be
// tested on their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <vector>

#include <nlohmann/json.hpp>

#include "sim/simulation/control_surface.h"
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

// One of a built-in device's controls (sim/module/device_controls.h), its arguments checked
// against the device's own description of them.
struct DeviceRequest {
    std::string port; // "COM1"
    std::string control;
    nlohmann::json arguments;
    bool operator==(const DeviceRequest&) const = default;
};

// PowerCut: the power goes now (the panel runs no more).
enum class ClockRequest { Pause, Resume, Step, PowerCut };

using ControlRequest = std::variant<TouchRequest, DeviceRequest, ClockRequest>;

// A request that passed, or the one-line reason it did not. conflict: well formed, but
// nothing on the port can carry it out (409 rather than 400).
struct ParsedRequest {
    std::optional<ControlRequest> request;
    std::string error;
    bool conflict = false;
};

// The Content-Type of a control request: the media type application/json (in any case) and
// nothing else, with optional parameters ("; charset=utf-8"); a charset must be UTF-8.
bool isJsonContentType(std::string_view value);

// Bodies are JSON objects, one each, with nothing after it but white space:
//   touch   {"kind": "down"|"move"|"up", "x": 0..319, "y": 0..239}
//   device  {"port": "COM1".."COM4" (COM1 when left out), "control": NAME (when the path
//            does not name it), and the control's arguments by name}, e.g. the analog-input
//            module's {"channel": 0..7, "value": number} or {"fault": NAME, "on": true|false}
// Unknown keys are refused too, so that a typo never passes silently, and so is a key given
// twice. Integers are written as integers (52) or with a fraction of zeros (52.0); a reading
// is a number that a double holds as written, or "nan", "inf", "-inf".
ParsedRequest parseTouch(std::string_view body);
// control: the control the path names ("channel" for /api/channel), or empty when the body
// names it (/api/control). ports: what each wired port offers.
ParsedRequest parseDeviceControl(std::string_view body, std::string_view control,
                                 const std::vector<PortView>& ports);
// "pause", "resume", "step" or "power-cut"; the body is not read.
ParsedRequest parseClock(std::string_view action);

} // namespace panelsim::live
