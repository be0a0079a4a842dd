// The remote analog-output module as a built-in device: AnalogOutputModel's answers on the
// wire, its faults as controls, the values the panel set as state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/module/analog_output_model.h"
#include "sim/module/device.h"
#include "sim/module/module_device.h"

namespace panelsim {

class AnalogOutputDevice final : public Device {
  public:
    static constexpr std::string_view kType = "ao";

    explicit AnalogOutputDevice(AnalogOutputConfig config = {});

    AnalogOutputModel& model() { return model_; }

    std::string_view type() const override { return kType; }
    std::string description() const override;
    void receive(char byte, WireTime at, DeviceOutputs& out) override;
    bool idle() const override { return frames_.idle(); }

    // fault NAME on|off [SECONDS], clear-faults: the outputs are the panel's to set.
    std::vector<ControlSpec> controls() const override { return faultControls(); }
    std::string control(const std::string& name, const ControlArguments& arguments,
                        std::uint64_t nowMicroseconds) override;
    // {"address", "range" [low, high], "outputs" (four values), "last_error", "faults"}.
    nlohmann::json state(std::uint64_t nowMicroseconds) const override;

    void save(StateWriter& out) const override { model_.save(out); }
    void restore(StateReader& in) override { model_.restore(in); }
    void saveWire(StateWriter& out) const override { frames_.saveWire(out); }
    void restoreWire(StateReader& in) override { frames_.restoreWire(in); }

  private:
    AnalogOutputModel model_;
    ModuleFrames frames_;
};

// The device a wiring's settings describe: "module=FILE" (a scenario file, read first
// whatever its place), then in order "address=N", "checksum=on|off", "fault=KIND[@T1[-T2]]",
// "low=X" and "high=X" (the range), "K=VALUE" (output K at power-on).
AnalogOutputConfig analogOutputSettings(const std::vector<std::string>& settings,
                                        std::string_view option);
std::unique_ptr<Device> makeAnalogOutput(const std::vector<std::string>& settings,
                                         std::string_view option);

} // namespace panelsim
