#include "sim/module/module_device.h"

#include "sim/base/state_stream.h"

namespace panelsim {
namespace {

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

void ModuleFrames::receive(char byte, WireTime at, DeviceOutputs& out, const Respond& respond) {
    const auto frame = frame_.push(byte);
    if (!frame) {
        return;
    }
    // The module looks at its inputs once it has the whole request.
    ModuleResponse response = respond(*frame, at.microseconds);
    if (response.bytes.empty()) {
        return;
    }
    out.push_back({std::move(response.bytes), at.plusMicroseconds(kModuleTurnaroundMicroseconds),
                   response.late});
}

template <typename Stream, typename Frame>
void ModuleFrames::transfer(Stream& s, Frame& pending, bool& overflowed) const {
    s.tag(tag_);
    // A frame is taken whole or dropped at kMaxFrame bytes: never more is half received.
    s.text(pending, protocol::kMaxFrame - 1);
    s.boolean(overflowed);
}

void ModuleFrames::saveWire(StateWriter& out) const {
    bool overflowed = frame_.overflowed();
    transfer(out, frame_.pending(), overflowed);
}

void ModuleFrames::restoreWire(StateReader& in) {
    std::string pending;
    bool overflowed = false;
    transfer(in, pending, overflowed);
    frame_.resume(std::move(pending), overflowed);
}

std::vector<ControlSpec> faultControls() {
    using Form = ArgumentSpec::Form;
    return {
        {"fault",
         {{"fault", Form::Choice, 0, 0, faultNames(), false},
          {"on", Form::Switch, 0, 0, {}, false},
          {"seconds", Form::Time, 0, 0, {}, true}},
         "switch a fault on from now (for SECONDS, or for ever) or off"},
        {"clear-faults", {}, "switch every fault off"},
    };
}

bool faultControl(std::vector<ScheduledFault>& faults, const std::string& name,
                  const ControlArguments& arguments, std::uint64_t now, std::string& said) {
    if (name == "clear-faults") {
        faults.clear();
        said = "no faults";
        return true;
    }
    if (name != "fault") {
        return false;
    }
    const std::string fault = arguments.at("fault");
    const ModuleFault kind = *faultFromName(fault);
    std::erase_if(faults, [&](const ScheduledFault& f) { return f.kind == kind; });
    if (!arguments.at("on").get<bool>()) {
        said = "fault " + fault + " off";
        return true;
    }
    ScheduledFault scheduled{kind, now, std::nullopt};
    if (arguments.contains("seconds")) {
        scheduled.untilMicroseconds = now + arguments.at("seconds").get<std::uint64_t>();
    }
    faults.push_back(scheduled);
    said = "fault " + fault + " on";
    return true;
}

nlohmann::json faultsInForce(const std::vector<ScheduledFault>& faults, std::uint64_t now) {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& f : faults) {
        if (f.activeAt(now)) {
            names.push_back(faultName(f.kind));
        }
    }
    return names;
}

} // namespace panelsim
