// The image's Modbus RTU calls (the mrm_ master and mrs_ slave entries): arguments and
// buffers in guest memory, the master and the slave of each port, the platform's own slave
// buffers. What each call does and answers: docs/image-contract.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/board/guest.h"
#include "sim/module/modbus_master.h"
#include "sim/module/modbus_slave_port.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

class StateReader;
class StateWriter;

// What the Modbus calls need of the serial ports: for an open port, its line (none when
// nothing is plugged in), settings and time-out.
class ModbusPortAccess {
  public:
    struct Port {
        modbus::ModbusWire* wire = nullptr;
        SerialSettings settings;
        std::uint32_t timeoutMs = 0;
    };
    virtual ~ModbusPortAccess() = default;
    virtual std::optional<Port> port(std::uint32_t handle) = 0;
};

// Start, data, parity and stop bits of one character at the settings' framing.
unsigned bitsPerCharacter(const SerialSettings& settings);

class ModbusServices {
  public:
    static constexpr unsigned kPorts = 4;
    static constexpr std::uint32_t kPlatformBits = 4096;
    static constexpr std::uint32_t kPlatformRegisters = 1024;
    static constexpr std::uint32_t kMaxTableSize = 65536;
    static constexpr std::uint32_t kMaxSilenceMicroseconds = 1'000'000;

    // Allocates the platform's slave buffers for every port.
    ModbusServices(Guest& guest, ServiceHost& host, ModbusPortAccess& ports);

    // The master's calls; why is set on a failure.
    std::int32_t readRegisters(std::uint32_t handle, std::uint32_t slave, std::uint32_t function,
                               std::uint32_t start, std::uint32_t count, GuestAddress values,
                               std::string* why);
    std::int32_t writeRegisters(std::uint32_t handle, std::uint32_t slave, std::uint32_t function,
                                std::uint32_t start, std::uint32_t count, GuestAddress values,
                                std::string* why);
    std::int32_t readBits(std::uint32_t handle, std::uint32_t slave, std::uint32_t function,
                          std::uint32_t start, std::uint32_t count, GuestAddress bits,
                          std::string* why);
    std::int32_t writeBits(std::uint32_t handle, std::uint32_t slave, std::uint32_t function,
                           std::uint32_t start, std::uint32_t count, GuestAddress bits,
                           std::string* why);
    std::int32_t setSilentInterval(std::uint32_t handle, std::uint32_t microseconds,
                                   std::string* why);

    // The slave's calls.
    std::int32_t registerSlave(std::uint32_t handle, GuestAddress record, std::string* why);
    std::int32_t processCommands(std::uint32_t handle, std::uint32_t timeoutMs, std::string* why);
    // table 1 … 4; 0 when the port serves no such buffer.
    GuestAddress buffer(std::uint32_t handle, std::uint32_t table) const;

    const modbus::MasterCounters& masterCounters(std::uint32_t handle) const;
    // The slave's counters on a port, or null when none is registered.
    const modbus::SlaveCounters* slaveCounters(std::uint32_t handle) const;

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    struct Table {
        GuestAddress at = 0;
        std::uint32_t count = 0;
    };
    struct Slave {
        bool registered = false;
        std::array<Table, 4> tables{}; // coils, discrete inputs, holding, input registers
        modbus::SlaveResponder responder;
    };
    struct PortState {
        modbus::ModbusMaster master;
        modbus::ModbusSlavePort slavePort;
        Slave slave;
        std::array<GuestAddress, 4> platformBuffers{};
    };
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);

    std::int32_t master(std::uint32_t handle, std::uint32_t slave, const modbus::Request& request,
                        modbus::MasterResult* result, std::string* why);
    PortState* state(std::uint32_t handle);
    void configure(PortState& p, const SerialSettings& settings);
    // Reads a guest range whole, or throws GuestFault naming the buffer.
    std::vector<std::uint8_t> take(const char* what, GuestAddress at, std::size_t bytes);

    Guest& guest_;
    ModbusPortAccess& ports_;
    std::array<PortState, kPorts> state_{};
};

} // namespace panelsim
