// The remote 8-channel analog-input module as a built-in device: ModuleModel's answers on
// the wire, its channels and faults as controls, its readings as state.
#pragma once

#include "sim/module/module_device.h"
#include <memory>
#include <string>
#include <vector>

#include "sim/module/device.h"
#include "sim/module/module_model.h"

namespace panelsim {

class AnalogInputDevice final : public Device {
  public:
    static constexpr std::string_view kType = "ai";

    explicit AnalogInputDevice(ModuleConfig config = {});

    ModuleModel& model() { return model_; }

    std::string_view type() const override { return kType; }
    std::string description() const override;
    void receive(char byte, WireTime at, DeviceOutputs& out) override;
    bool idle() const override { return frames_.idle(); }

    // channel K VALUE, fault NAME on|off [SECONDS], clear-faults.
    std::vector<ControlSpec> controls() const override;
    std::string control(const std::string& name, const ControlArguments& arguments,
                        std::uint64_t nowMicroseconds) override;
    // {"address", "channels" (what each reads now), "last_error", "faults" (those in force
    // now)}.
    nlohmann::json state(std::uint64_t nowMicroseconds) const override;

    void save(StateWriter& out) const override { model_.save(out); }
    void restore(StateReader& in) override { model_.restore(in); }
    void saveWire(StateWriter& out) const override { frames_.saveWire(out); }
    void restoreWire(StateReader& in) override { frames_.restoreWire(in); }

  private:
    ModuleModel model_;
    ModuleFrames frames_{"ai frame"};
};

// The device a wiring's settings describe: "module=FILE" (a scenario file, read first
// whatever its place), then in order "address=N", "checksum=on|off", "K=VALUE" (a fixed
// reading of channel K) and "fault=KIND[@T1[-T2]]". option names the command-line option
// in messages. InputError for a setting it does not know or cannot use.
std::unique_ptr<Device> makeAnalogInput(const std::vector<std::string>& settings,
                                        std::string_view option);

} // namespace panelsim
