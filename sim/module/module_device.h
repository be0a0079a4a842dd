// What the built-in devices of the module command set share on their face: frames cut from
// the panel's bytes and answered after the module's turnaround, and the fault controls and
// state every module type has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/base/input_error.h"
#include "sim/module/command_forms.h"
#include "sim/module/device.h"
#include "sim/module/module_answer.h"
#include "sim/module/protocol.h"

namespace panelsim {

class StateReader;
class StateWriter;

// The panel's bytes cut into request frames; each whole frame answered by `respond`.
class ModuleFrames {
  public:
    // tag: the name the half-received frame is saved under (each type keeps its own).
    explicit ModuleFrames(std::string_view tag = "module frame") : tag_(tag) {}

    using Respond = std::function<ModuleResponse(std::string_view frame, std::uint64_t now)>;
    void receive(char byte, WireTime at, DeviceOutputs& out, const Respond& respond);
    bool idle() const { return frame_.empty(); }
    void saveWire(StateWriter& out) const;
    void restoreWire(StateReader& in);

  private:
    template <typename Stream, typename Frame>
    void transfer(Stream& s, Frame& pending, bool& overflowed) const;
    std::string_view tag_;
    protocol::FrameAssembler frame_;
};

// "fault NAME on|off [SECONDS]" and "clear-faults".
std::vector<ControlSpec> faultControls();
// Carries out a fault control on a module's faults; false when `name` is none of them.
bool faultControl(std::vector<ScheduledFault>& faults, const std::string& name,
                  const ControlArguments& arguments, std::uint64_t now, std::string& said);
// The names of the faults in force at now.
nlohmann::json faultsInForce(const std::vector<ScheduledFault>& faults, std::uint64_t now);

// The value of a "key=value" setting.
inline std::string settingValue(const std::string& setting) {
    return setting.substr(setting.find('=') + 1);
}

// A port's wiring settings for a module type: "module=FILE" first (read by `load`, whatever
// its place), then in order "address=N", "checksum=on|off", "fault=KIND[@T1[-T2]]", and the
// type's own settings through `own` (false: not one of them). InputError naming option for
// anything else, listing `known`.
template <typename Config>
Config moduleSettings(const std::vector<std::string>& settings, std::string_view option,
                      Config (*load)(const std::filesystem::path&, Config),
                      const std::function<bool(const std::string&, Config&)>& own,
                      std::string_view typeName, std::string_view known) {
    Config config;
    bool scenario = false;
    for (const auto& s : settings) {
        if (s.starts_with("module=")) {
            if (scenario) {
                throw InputError(std::string(option) + ": one module=FILE only");
            }
            scenario = true;
            config = load(settingValue(s), config);
        }
    }
    for (const auto& s : settings) {
        if (s.starts_with("module=")) {
            continue;
        }
        if (s.starts_with("address=")) {
            config.address = parseModuleAddress(settingValue(s), option);
        } else if (s == "checksum=on" || s == "checksum=off") {
            config.checksum = s == "checksum=on";
        } else if (s.starts_with("fault=")) {
            config.faults.push_back(parseFaultOption(settingValue(s), option));
        } else if (!own(s, config)) {
            throw InputError(std::string(option) + ": the " + std::string(typeName) +
                             " has no setting '" + s + "' (" + std::string(known) + ")");
        }
    }
    return config;
}

} // namespace panelsim
