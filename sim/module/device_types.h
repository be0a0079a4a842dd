// The built-in device types a port can be wired to, and the wiring text that names one: the
// type, then its settings, separated by commas ("ai,address=2,0=1.5"). A new device type is
// a row of deviceTypes().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/module/device.h"

namespace panelsim {

struct DeviceType {
    std::string_view name;
    std::string_view summary;  // one line, for --help and messages
    std::string_view settings; // the settings it takes, for messages
    // InputError (naming option) for a setting the type does not take or cannot use.
    std::unique_ptr<Device> (*make)(const std::vector<std::string>& settings,
                                    std::string_view option);
};

const std::vector<DeviceType>& deviceTypes();
// The type of that name, or null.
const DeviceType* findDeviceType(std::string_view name);
// "ai, ..." for messages.
std::string deviceTypeNames();

struct DeviceWiring {
    const DeviceType* type = nullptr;
    std::vector<std::string> settings;
};

// The device a port's wiring text names, or nullopt when its first word names no device
// type (then it is a line of the host: pty, a device path, tcp:HOST:PORT). "sim" and
// "model" are the analog-input module's first names.
std::optional<DeviceWiring> parseDeviceWiring(std::string_view wiring);
std::unique_ptr<Device> makeDevice(const DeviceWiring& wiring, std::string_view option);

} // namespace panelsim
