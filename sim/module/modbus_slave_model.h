// The built-in Modbus slave's model: its four tables in host memory, what it answers to each
// whole frame at a virtual time, and the faults it can be told to show (silence, a bad CRC,
// an exception code, a reply after the master's time-out, another slave's address).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/module/modbus_slave.h"

namespace panelsim {

class StateReader;
class StateWriter;

enum class ModbusFault { Silence, BadCrc, Exception, Late, WrongAddress };

// silence, bad-crc, exception, late, wrong-address.
std::string_view modbusFaultName(ModbusFault kind);
std::optional<ModbusFault> modbusFaultFromName(std::string_view name);
std::vector<std::string> modbusFaultNames();

struct ScheduledModbusFault {
    ModbusFault kind = ModbusFault::Silence;
    std::uint64_t fromMicroseconds = 0;
    std::optional<std::uint64_t> untilMicroseconds; // none: for ever
    bool activeAt(std::uint64_t nowMicroseconds) const;
};

// The table names of settings and scenario files: coils, discrete, holding, input.
std::string_view tableKey(modbus::Table table);
std::optional<modbus::Table> tableFromKey(std::string_view key);
inline constexpr std::array<modbus::Table, 4> kTables{
    modbus::Table::Coils, modbus::Table::DiscreteInputs, modbus::Table::HoldingRegisters,
    modbus::Table::InputRegisters};

struct ModbusSlaveConfig {
    static constexpr std::uint32_t kDefaultSize = 1000;
    static constexpr std::uint32_t kMaxSize = 65536;

    std::uint8_t address = 1;
    std::array<std::uint32_t, 4> sizes{kDefaultSize, kDefaultSize, kDefaultSize, kDefaultSize};
    struct Value {
        modbus::Table table = modbus::Table::HoldingRegisters;
        std::uint16_t address = 0;
        std::uint16_t value = 0;
    };
    std::vector<Value> values;                             // set in order over zeroed tables
    std::uint8_t exceptionCode = modbus::kSlaveDeviceBusy; // what the exception fault answers
    std::vector<ScheduledModbusFault> faults;
};

struct ModbusSlaveOutput {
    std::string bytes;
    bool late = false; // held until the master has given up waiting
};

class ModbusSlaveModel final : public modbus::SlaveTables {
  public:
    explicit ModbusSlaveModel(const ModbusSlaveConfig& config = {});

    std::uint8_t address() const { return responder_.address(); }
    std::uint8_t exceptionCode() const { return exceptionCode_; }

    // One whole frame (or one dropped by the receiver: error set) at now.
    std::optional<ModbusSlaveOutput> respond(std::string_view bytes,
                                             std::optional<modbus::FrameError> dropped,
                                             std::uint64_t nowMicroseconds);

    std::uint32_t size(modbus::Table table) const override;
    std::uint16_t read(modbus::Table table, std::uint16_t address) override;
    void write(modbus::Table table, std::uint16_t address, std::uint16_t value) override;
    // What a front end sets: InputError past the table's size (a bit other than 0 or 1 too).
    void set(modbus::Table table, std::uint32_t address, std::uint32_t value);
    const std::vector<std::uint16_t>& values(modbus::Table table) const {
        return tables_[static_cast<std::size_t>(table)];
    }

    void setFault(const ScheduledModbusFault& fault);
    void clearFault(ModbusFault kind);
    void clearFaults() { faults_.clear(); }
    const std::vector<ScheduledModbusFault>& faults() const { return faults_; }
    bool faultActive(ModbusFault kind, std::uint64_t nowMicroseconds) const;

    const modbus::SlaveCounters& counters() const { return responder_.counters(); }
    std::uint64_t writes() const { return writes_; }

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);

    modbus::SlaveResponder responder_;
    std::array<std::vector<std::uint16_t>, 4> tables_;
    std::uint8_t exceptionCode_;
    std::vector<ScheduledModbusFault> faults_;
    std::uint64_t writes_ = 0;
};

} // namespace panelsim
