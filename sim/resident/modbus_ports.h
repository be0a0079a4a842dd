// The serial ports as the Modbus calls see them: an open port's settings, time-out and the
// line wired to it, at the level of bytes and their times.
#pragma once

#include "sim/resident/modbus_services.h"

namespace panelsim {

class SerialPorts;

class SerialModbusPorts final : public ModbusPortAccess {
  public:
    explicit SerialModbusPorts(SerialPorts& ports) : ports_(ports) {}
    std::optional<Port> port(std::uint32_t handle) override;

  private:
    SerialPorts& ports_;
};

} // namespace panelsim
