// The face of a device built into panelsim at the far end of a serial port. A device sees the
// panel's bytes with the virtual time each came in, answers with bytes that start at times of
// its own, may act on a schedule of its own (a master that speaks first, a frame that ends by
// silence), and offers front ends its controls and its readable state in generic form
// (device_controls.h), so that none of them needs the device's own headers. BuiltInLine
// (built_in_line.h) carries a device's bytes on virtual time; device_types.h makes one from
// a port's wiring text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/module/device_controls.h"
#include "sim/serial/serial_line.h"
#include "sim/serial/wire_time.h"

namespace panelsim {

class StateReader;
class StateWriter;

// Bytes a device puts on the line. They go out one after the other from start on (after
// what the device is still sending). untilPanelGivesUp: held back until the panel's next
// wait for bytes ends without them (a reply that comes after the panel's time-out).
struct DeviceOutput {
    std::string bytes;
    WireTime start;
    bool untilPanelGivesUp = false;
};
using DeviceOutputs = std::vector<DeviceOutput>;

class Device {
  public:
    virtual ~Device() = default;

    // The type's name in a port's wiring ("ai") and a line for the summary and the console.
    virtual std::string_view type() const = 0;
    virtual std::string description() const = 0;

    // --- The wire ----------------------------------------------------------------------------
    // The port's settings, whenever the panel opens it (a device may time itself by them).
    virtual void configure(const SerialSettings& /*settings*/) {}
    // One byte from the panel, whole at `at`; bytes sent in answer go into out.
    virtual void receive(char byte, WireTime at, DeviceOutputs& out) = 0;
    // When the device next acts on its own; none while it only answers.
    virtual std::optional<WireTime> nextDue() const { return std::nullopt; }
    // Time has reached nextDue(): the device acts.
    virtual void advance(WireTime /*now*/, DeviceOutputs& /*out*/) {}
    // Nothing half received or half done: a saved state need not hold the wire's part.
    virtual bool idle() const { return true; }

    // --- Front ends ------------------------------------------------------------------------
    virtual std::vector<ControlSpec> controls() const = 0;
    // Carries out a control whose arguments checkArguments has passed, at virtual time now;
    // returns one line saying what it did. InputError when the device cannot do it.
    virtual std::string control(const std::string& name, const ControlArguments& arguments,
                                std::uint64_t nowMicroseconds) = 0;
    // What a front end shows of it at now, as JSON (readings that are no numbers as strings).
    virtual nlohmann::json state(std::uint64_t nowMicroseconds) const = 0;

    // --- Saved states ------------------------------------------------------------------------
    // Its settings and whatever it holds: answers are a function of these and of the time.
    virtual void save(StateWriter& out) const = 0;
    virtual void restore(StateReader& in) = 0;
    // What is half received or half done on the wire (see idle()).
    virtual void saveWire(StateWriter& /*out*/) const {}
    virtual void restoreWire(StateReader& /*in*/) {}
};

} // namespace panelsim
