// The built-in Modbus RTU slave as a device on a port: frames from the panel by their silences,
// ModbusSlaveModel's answers after a short turnaround, its tables and faults as controls, its
// tables and counters as state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/module/device.h"
#include "sim/module/modbus_receiver.h"
#include "sim/module/modbus_slave_model.h"

namespace panelsim {

// Nanoseconds since the start of virtual time, and back (rounded up, so never before).
std::uint64_t wireNanoseconds(WireTime t);
WireTime wireTimeAt(std::uint64_t ns);

class ModbusSlaveDevice final : public Device {
  public:
    static constexpr std::string_view kType = "mbslave";
    // From the end of a request's silence to the first byte of the answer.
    static constexpr std::uint64_t kTurnaroundMicroseconds = 200;

    explicit ModbusSlaveDevice(const ModbusSlaveConfig& config = {});

    ModbusSlaveModel& model() { return model_; }

    std::string_view type() const override { return kType; }
    std::string description() const override;
    void configure(const SerialSettings& settings) override;
    void receive(char byte, WireTime at, DeviceOutputs& out) override;
    std::optional<WireTime> nextDue() const override;
    void advance(WireTime now, DeviceOutputs& out) override;
    bool idle() const override { return receiver_.idle(); }

    // set TABLE ADDRESS VALUE, fault NAME on|off [SECONDS], clear-faults.
    std::vector<ControlSpec> controls() const override;
    std::string control(const std::string& name, const ControlArguments& arguments,
                        std::uint64_t nowMicroseconds) override;
    // {"address", "sizes": {table: n}, "tables": {table: {"ADDRESS": value, ...}} (the values
    // that are not 0), "faults", "counters"}.
    nlohmann::json state(std::uint64_t nowMicroseconds) const override;

    void save(StateWriter& out) const override { model_.save(out); }
    void restore(StateReader& in) override { model_.restore(in); }
    void saveWire(StateWriter& out) const override;
    void restoreWire(StateReader& in) override;

  private:
    ModbusSlaveModel model_;
    modbus::RtuReceiver receiver_;
};

// "address=N" (1 to 247), "module=FILE" (a scenario file, read first), "TABLE=SIZE",
// "TABLE:ADDRESS=VALUE", "exception=CODE" and "fault=KIND[@T1[-T2]]", TABLE one of coils,
// discrete, holding, input. InputError for a setting it does not know or cannot use.
std::unique_ptr<Device> makeModbusSlave(const std::vector<std::string>& settings,
                                        std::string_view option);
// A scenario file of the Modbus slave (docs/modbus.md) over base.
ModbusSlaveConfig parseModbusScenario(std::string_view json, const std::string& file,
                                      ModbusSlaveConfig base = {});
// "KIND", "KIND@T1" or "KIND@T1-T2" as a fault of the Modbus slave.
ScheduledModbusFault parseModbusFault(std::string_view text, std::string_view option);

} // namespace panelsim
