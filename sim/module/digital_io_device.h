// The remote digital I/O module as a built-in device: DigitalIoModel's answers on the wire;
// its inputs, counters and faults as controls; its outputs, inputs, latches and counters as
// state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/module/device.h"
#include "sim/module/digital_io_model.h"
#include "sim/module/module_device.h"

namespace panelsim {

class DigitalIoDevice final : public Device {
  public:
    static constexpr std::string_view kType = "dio";

    explicit DigitalIoDevice(DigitalIoConfig config = {});

    DigitalIoModel& model() { return model_; }

    std::string_view type() const override { return kType; }
    std::string description() const override;
    void receive(char byte, WireTime at, DeviceOutputs& out) override;
    bool idle() const override { return frames_.idle(); }

    // input K on|off, pulse K PERIOD [ON], counter K VALUE, fault NAME on|off [SECONDS],
    // clear-faults.
    std::vector<ControlSpec> controls() const override;
    std::string control(const std::string& name, const ControlArguments& arguments,
                        std::uint64_t nowMicroseconds) override;
    // {"address", "outputs", "inputs", "latched_on", "latched_off" (each eight booleans),
    // "counters", "overflow", "last_error", "faults"}.
    nlohmann::json state(std::uint64_t nowMicroseconds) const override;

    void save(StateWriter& out) const override { model_.save(out); }
    void restore(StateReader& in) override { model_.restore(in); }
    void saveWire(StateWriter& out) const override { frames_.saveWire(out); }
    void restoreWire(StateReader& in) override { frames_.restoreWire(in); }

  private:
    // The state reads counted edges up to now, which the model keeps as it goes.
    mutable DigitalIoModel model_;
    ModuleFrames frames_;
};

// The device a wiring's settings describe: "module=FILE" (a scenario file, read first
// whatever its place), then in order "address=N", "checksum=on|off", "fault=KIND[@T1[-T2]]",
// "outputs=MASK" (at power-on, 0 to 255 or 0x00 to 0xFF) and "K=on|off" (input K steady).
DigitalIoConfig digitalIoSettings(const std::vector<std::string>& settings,
                                  std::string_view option);
std::unique_ptr<Device> makeDigitalIo(const std::vector<std::string>& settings,
                                      std::string_view option);

} // namespace panelsim
