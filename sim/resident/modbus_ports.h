// The serial ports as the Modbus calls see them: an open port's settings, time-out and the
// line wired to it, at the level of bytes and their times.
#pragma once

#include <array>
#include <memory>

#include "sim/resident/modbus_services.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

class SerialPorts;

// A port's SerialLine as the Modbus master and slave use it.
class SerialLineWire final : public modbus::ModbusWire {
  public:
    explicit SerialLineWire(SerialLine& line) : line_(line) {}
    bool wallClock() const override { return line_.clock() == LineClock::Wall; }
    std::uint64_t send(std::string_view bytes, std::uint64_t nowMicroseconds,
                       std::uint64_t timeoutMicroseconds, bool* closed) override;
    modbus::WireIn receive(std::uint64_t nowMicroseconds, std::uint64_t timeoutMicroseconds,
                           std::size_t maxBytes) override;

  private:
    SerialLine& line_;
};

class SerialModbusPorts final : public ModbusPortAccess {
  public:
    explicit SerialModbusPorts(SerialPorts& ports) : ports_(ports) {}
    std::optional<Port> port(std::uint32_t handle) override;

  private:
    SerialPorts& ports_;
    // One per port, made for the line the port has when it is asked for.
    std::array<std::unique_ptr<SerialLineWire>, 4> wires_;
    std::array<SerialLine*, 4> lines_{};
};

} // namespace panelsim
