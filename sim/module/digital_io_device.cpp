#include "sim/module/digital_io_device.h"

#include "sim/module/digital_io_scenario.h"

namespace panelsim {
namespace {

using nlohmann::json;
using Form = ArgumentSpec::Form;

constexpr unsigned kChannels = DigitalIoModel::kChannels;

json bits(std::uint16_t mask) {
    json out = json::array();
    for (unsigned k = 0; k < kChannels; ++k) {
        out.push_back((mask >> k & 1) != 0);
    }
    return out;
}

ArgumentSpec channelArgument() {
    return {"channel", Form::Integer, 0, kChannels - 1, {}, false};
}

} // namespace

DigitalIoDevice::DigitalIoDevice(DigitalIoConfig config) : model_(std::move(config)) {}

std::string DigitalIoDevice::description() const {
    return "digital I/O module at address " + protocol::hexText(model_.wire().address);
}

void DigitalIoDevice::receive(char byte, WireTime at, DeviceOutputs& out) {
    frames_.receive(byte, at, out, [this](std::string_view frame, std::uint64_t now) {
        return model_.respond(frame, now);
    });
}

std::vector<ControlSpec> DigitalIoDevice::controls() const {
    std::vector<ControlSpec> out{
        {"input",
         {channelArgument(), {"on", Form::Switch, 0, 0, {}, false}},
         "input K is on (or off) from now on"},
        {"pulse",
         {channelArgument(),
          {"period", Form::Time, 0, 0, {}, false},
          {"on", Form::Time, 0, 0, {}, true}},
         "input K pulses from now: on for ON (half the PERIOD unless given) every PERIOD"},
        {"counter",
         {channelArgument(), {"value", Form::Integer, 0, 0xFFFFFFFF, {}, false}},
         "counter K reads VALUE from now on"},
    };
    for (auto& c : faultControls()) {
        out.push_back(std::move(c));
    }
    return out;
}

std::string DigitalIoDevice::control(const std::string& name, const ControlArguments& arguments,
                                     std::uint64_t nowMicroseconds) {
    std::string said;
    if (faultControl(model_.wire().faults, name, arguments, nowMicroseconds, said)) {
        return said;
    }
    const auto channel = arguments.at("channel").get<unsigned>();
    const std::string input = "input " + std::to_string(channel);
    if (name == "input") {
        const bool on = arguments.at("on").get<bool>();
        model_.setInput(channel, SteadyInput{on}, nowMicroseconds);
        return input + (on ? " on" : " off");
    }
    if (name == "pulse") {
        PulseInput pulse;
        pulse.periodMicroseconds = arguments.at("period").get<std::uint64_t>();
        pulse.onMicroseconds = arguments.contains("on") ? arguments.at("on").get<std::uint64_t>()
                                                        : pulse.periodMicroseconds / 2;
        model_.setInput(channel, pulse, nowMicroseconds);
        return input + " pulses";
    }
    if (name == "counter") {
        const auto value = arguments.at("value").get<std::uint32_t>();
        model_.setCounter(channel, value, nowMicroseconds);
        return "counter " + std::to_string(channel) + " reads " + std::to_string(value);
    }
    throw InputError("the digital I/O module has no control '" + name + "'");
}

json DigitalIoDevice::state(std::uint64_t nowMicroseconds) const {
    json counters = json::array();
    std::uint16_t overflow = 0;
    for (unsigned k = 0; k < kChannels; ++k) {
        counters.push_back(model_.counter(k, nowMicroseconds));
        overflow |= model_.overflowed(k, nowMicroseconds) ? 1u << k : 0u;
    }
    return {{"address", model_.wire().address},
            {"outputs", bits(model_.outputs())},
            {"inputs", bits(model_.inputs(nowMicroseconds))},
            {"latched_on", bits(model_.onLatch(nowMicroseconds))},
            {"latched_off", bits(model_.offLatch(nowMicroseconds))},
            {"counters", counters},
            {"overflow", bits(overflow)},
            {"last_error", model_.lastError()},
            {"faults", faultsInForce(model_.wire().faults, nowMicroseconds)}};
}

DigitalIoConfig digitalIoSettings(const std::vector<std::string>& settings,
                                  std::string_view option) {
    const auto own = [option](const std::string& s, DigitalIoConfig& config) {
        if (s.starts_with("outputs=")) {
            try {
                config.outputs = parseModuleAddress(settingValue(s), option);
            } catch (const InputError&) {
                throw InputError(std::string(option) + " '" + s +
                                 "': outputs are a mask of 0 to 255 (or 0x00 to 0xFF)");
            }
            return true;
        }
        if (s.size() >= 3 && s[0] >= '0' && s[0] < '0' + static_cast<int>(kChannels) &&
            s[1] == '=' && (s.substr(2) == "on" || s.substr(2) == "off")) {
            config.inputs[static_cast<std::size_t>(s[0] - '0')] = SteadyInput{s.substr(2) == "on"};
            return true;
        }
        return false;
    };
    return moduleSettings<DigitalIoConfig>(
        settings, option, &loadDigitalIoScenario, own, "digital I/O module",
        "module=FILE, address=N, checksum=on|off, fault=KIND[@T1[-T2]], outputs=MASK, "
        "K=on|off");
}

std::unique_ptr<Device> makeDigitalIo(const std::vector<std::string>& settings,
                                      std::string_view option) {
    return std::make_unique<DigitalIoDevice>(digitalIoSettings(settings, option));
}

} // namespace panelsim
