#include "sim/module/analog_output_device.h"

#include <cmath>

#include "sim/base/value_text.h"
#include "sim/module/analog_output_scenario.h"

namespace panelsim {

AnalogOutputDevice::AnalogOutputDevice(AnalogOutputConfig config) : model_(std::move(config)) {}

std::string AnalogOutputDevice::description() const {
    return "analog-output module at address " + protocol::hexText(model_.wire().address);
}

void AnalogOutputDevice::receive(char byte, WireTime at, DeviceOutputs& out) {
    frames_.receive(byte, at, out, [this](std::string_view frame, std::uint64_t now) {
        return model_.respond(frame, now);
    });
}

std::string AnalogOutputDevice::control(const std::string& name, const ControlArguments& arguments,
                                        std::uint64_t nowMicroseconds) {
    std::string said;
    if (faultControl(model_.wire().faults, name, arguments, nowMicroseconds, said)) {
        return said;
    }
    throw InputError("the analog-output module has no control '" + name + "'");
}

nlohmann::json AnalogOutputDevice::state(std::uint64_t nowMicroseconds) const {
    nlohmann::json outputs = nlohmann::json::array();
    for (const float v : model_.outputs()) {
        outputs.push_back(v); // always finite: the module takes nothing else
    }
    return {{"address", model_.wire().address},
            {"range", {model_.low(), model_.high()}},
            {"outputs", outputs},
            {"last_error", model_.lastError()},
            {"faults", faultsInForce(model_.wire().faults, nowMicroseconds)}};
}

AnalogOutputConfig analogOutputSettings(const std::vector<std::string>& settings,
                                        std::string_view option) {
    const auto own = [option](const std::string& s, AnalogOutputConfig& config) {
        const auto number = [&](std::string_view text) {
            const auto v = parseValueText(text);
            if (!v || !std::isfinite(*v)) {
                throw InputError(std::string(option) + " '" + s + "': not a finite number");
            }
            return *v;
        };
        if (s.starts_with("low=")) {
            config.low = number(settingValue(s));
            return true;
        }
        if (s.starts_with("high=")) {
            config.high = number(settingValue(s));
            return true;
        }
        if (s.size() >= 3 && s[0] >= '0' &&
            s[0] < '0' + static_cast<int>(AnalogOutputConfig::kChannels) && s[1] == '=') {
            config.outputs[static_cast<std::size_t>(s[0] - '0')] =
                protocol::narrowToFloat(number(s.substr(2)));
            return true;
        }
        return false;
    };
    AnalogOutputConfig config = moduleSettings<AnalogOutputConfig>(
        settings, option, &loadAnalogOutputScenario, own, "analog-output module",
        "module=FILE, address=N, checksum=on|off, fault=KIND[@T1[-T2]], low=X, high=X, "
        "K=VALUE");
    try {
        AnalogOutputModel{config}; // the range and the power-on values checked here
    } catch (const InputError& e) {
        throw InputError(std::string(option) + ": " + e.what());
    }
    return config;
}

std::unique_ptr<Device> makeAnalogOutput(const std::vector<std::string>& settings,
                                         std::string_view option) {
    return std::make_unique<AnalogOutputDevice>(analogOutputSettings(settings, option));
}

} // namespace panelsim
