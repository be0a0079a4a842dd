#include "sim/module/analog_input_device.h"

#include <cmath>
#include <cstdio>

#include "sim/base/state_stream.h"

namespace panelsim {
namespace {

using nlohmann::json;

// JSON has no NaN or infinity; they are sent as the command line writes them.
json readingJson(float v) {
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    return v;
}

std::string valueText(double v) {
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::vector<std::string> faultNames() {
    std::vector<std::string> names;
    for (auto kind = ModuleFault::Silence;;
         kind = static_cast<ModuleFault>(static_cast<int>(kind) + 1)) {
        names.emplace_back(faultName(kind));
        if (kind == ModuleFault::BadChecksum) {
            return names;
        }
    }
}

} // namespace

AnalogInputDevice::AnalogInputDevice(ModuleConfig config) : model_(std::move(config)) {}

std::string AnalogInputDevice::description() const {
    return "module model at address " + protocol::hexText(model_.address());
}

void AnalogInputDevice::receive(char byte, WireTime at, DeviceOutputs& out) {
    frames_.receive(byte, at, out, [this](std::string_view frame, std::uint64_t now) {
        return model_.respond(frame, now);
    });
}

std::vector<ControlSpec> AnalogInputDevice::controls() const {
    using Form = ArgumentSpec::Form;
    return {
        {"channel",
         {{"channel",
           Form::Integer,
           0,
           static_cast<std::int64_t>(protocol::kChannels) - 1,
           {},
           false},
          {"value", Form::Reading, 0, 0, {}, false}},
         "channel K reads VALUE from now on"},
        {"fault",
         {{"fault", Form::Choice, 0, 0, faultNames(), false},
          {"on", Form::Switch, 0, 0, {}, false},
          {"seconds", Form::Time, 0, 0, {}, true}},
         "switch a fault on from now (for SECONDS, or for ever) or off"},
        {"clear-faults", {}, "switch every fault off"},
    };
}

std::string AnalogInputDevice::control(const std::string& name, const ControlArguments& arguments,
                                       std::uint64_t nowMicroseconds) {
    if (name == "channel") {
        const auto channel = arguments.at("channel").get<std::size_t>();
        const double value = readingOf(arguments.at("value"));
        model_.setChannelValue(channel, value);
        return "channel " + std::to_string(channel) + " reads " + valueText(value);
    }
    if (name == "fault") {
        const std::string fault = arguments.at("fault");
        if (!arguments.at("on").get<bool>()) {
            model_.clearFault(fault);
            return "fault " + fault + " off";
        }
        ScheduledFault scheduled{*faultFromName(fault), nowMicroseconds, std::nullopt};
        if (arguments.contains("seconds")) {
            scheduled.untilMicroseconds =
                nowMicroseconds + arguments.at("seconds").get<std::uint64_t>();
        }
        model_.setFault(scheduled);
        return "fault " + fault + " on";
    }
    if (name == "clear-faults") {
        model_.clearFaults();
        return "no faults";
    }
    throw InputError("the analog-input module has no control '" + name + "'");
}

json AnalogInputDevice::state(std::uint64_t nowMicroseconds) const {
    json channels = json::array();
    for (const float v : model_.sample(nowMicroseconds)) {
        channels.push_back(readingJson(v));
    }
    json faults = json::array();
    for (const auto& f : model_.faults()) {
        if (f.activeAt(nowMicroseconds)) {
            faults.push_back(faultName(f.kind));
        }
    }
    return {{"address", model_.address()},
            {"channels", channels},
            {"last_error", model_.lastError()},
            {"faults", faults}};
}

std::unique_ptr<Device> makeAnalogInput(const std::vector<std::string>& settings,
                                        std::string_view option) {
    const auto own = [option](const std::string& s, ModuleConfig& config) {
        if (s.empty() || s[0] < '0' || s[0] > '9') {
            return false;
        }
        const ChannelAssignment a = parseChannelAssignment(s, option);
        config.channels[a.channel] = ConstantSource{a.value};
        return true;
    };
    return std::make_unique<AnalogInputDevice>(moduleSettings<ModuleConfig>(
        settings, option, &loadScenario, own, "analog-input module",
        "module=FILE, address=N, checksum=on|off, K=VALUE, fault=KIND[@T1[-T2]]"));
}

} // namespace panelsim
