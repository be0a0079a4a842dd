// The one set of verbs every front end (command line, live view, debugger's monitor, Python)
// drives a panel with: touches and presses, the clock (pause, resume, a single tick), a power
// cut, and the controls of the built-in devices on the ports, described generically
// (sim/module/device_controls.h) so that no front end needs a device's own headers; and what
// they read of the ports and their devices. Every input is noted for the recording in one
// place: here for the devices, the clock and the power, and by the loop for a touch when it is
// delivered, so a recording made under any front end replays. Runs on the simulation thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/module/device_controls.h"
#include "sim/simulation/touch.h"

namespace panelsim {

class Simulation;

// A control that cannot be carried out at all: no such port, nothing built in on it, no such
// control. (Arguments that do not fit a control are an InputError.) One line.
class ControlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PortView {
    std::string port;        // "COM1"
    std::string description; // "module model at address 01", "pty /dev/pts/3"
    std::string deviceType;  // "ai"; empty for a peer outside panelsim
    std::vector<ControlSpec> controls;
};

class ControlSurface {
  public:
    explicit ControlSurface(Simulation& sim) : sim_(sim) {}

    void touch(int x, int y, TouchKind kind);
    void press(const TouchPress& press);
    void pause();
    void resume();
    void step();
    // The power goes at virtual time `at` (now, when that has passed): see
    // Simulation::powerCutAt. Noted for the recording with the time it takes effect; nothing
    // once the power is off.
    void powerCut(std::uint64_t at);

    std::vector<PortView> ports() const;
    // More than one port wired: front ends name the port in what they say of one.
    bool namesPorts() const;
    // A device's control on a port, its arguments checked first: {"channel": 3, "value": 1.5}
    // (JSON) or "3 1.5" (words). Returns the device's line of what it did. Throws
    // ControlError or InputError, having changed nothing.
    std::string control(std::string_view port, std::string_view name,
                        const nlohmann::json& arguments);
    std::string control(std::string_view port, std::string_view name,
                        const std::vector<std::string>& words);
    // The device's state as JSON (sim/module/device.h); ControlError without one.
    nlohmann::json deviceState(std::string_view port) const;

  private:
    ControlSpec findControlSpec(std::string_view port, std::string_view name) const;
    std::string apply(std::string_view port, const ControlSpec& wanted,
                      const nlohmann::json& arguments);

    Simulation& sim_;
};

} // namespace panelsim
