// The panel as a Modbus RTU slave on one port: the master speaks first, its requests wait on
// the line, and each call takes what has come in and answers every whole request for this
// slave at once (a broadcast is acted on, unanswered).
#pragma once

#include <cstdint>

#include "sim/module/modbus_receiver.h"
#include "sim/module/modbus_slave.h"
#include "sim/module/modbus_wire.h"

namespace panelsim::modbus {

struct SlaveProcessed {
    std::int32_t taken = 0; // requests for this slave or broadcast
    std::uint64_t endMicroseconds = 0;
    std::uint64_t replies = 0;
};

class ModbusSlavePort {
  public:
    void configure(std::uint32_t baud, unsigned bitsPerCharacter);
    void setSilentInterval(std::uint32_t microseconds);
    const RtuTiming& timing() const { return receiver_.timing(); }

    // Takes what has come in by now, waiting up to timeout for a first request when none has;
    // a request still coming is waited for to its end.
    SlaveProcessed process(ModbusWire& wire, SlaveResponder& responder, SlaveTables& tables,
                           std::uint64_t timeoutMicroseconds, std::uint64_t nowMicroseconds);

    std::uint64_t lostFrames() const { return receiver_.lostFrames(); }

  private:
    RtuReceiver receiver_;
    std::uint32_t baud_ = 115200;
    unsigned bits_ = 10;
    std::uint32_t silence_ = 0;
};

} // namespace panelsim::modbus
