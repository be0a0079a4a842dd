// What Modbus needs of a serial line: bytes out at a time, and bytes in with the time each
// came, waiting no longer than asked. Times are microseconds of virtual time; on a line to a
// peer outside panelsim a wait is real and the times are the call's time plus the wall time
// it took. A port's line is seen through this face so that the master and the slave can be
// tested on a scripted line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace panelsim::modbus {

struct WireIn {
    std::string bytes;
    std::vector<std::uint64_t> arrivals; // when each byte's last bit was in
    std::uint64_t endMicroseconds = 0;   // when the wait ended
    bool closed = false;                 // the peer is gone
};

class ModbusWire {
  public:
    virtual ~ModbusWire() = default;
    // A peer on the wall clock: waits are real, and the silences between its bytes are as
    // the host saw them.
    virtual bool wallClock() const = 0;
    // Bytes out from now; when the last one is out. closed when the peer is gone.
    virtual std::uint64_t send(std::string_view bytes, std::uint64_t nowMicroseconds,
                               std::uint64_t timeoutMicroseconds, bool* closed) = 0;
    // Whatever has come in by now, and when nothing has, waits up to the time-out for the
    // first bytes (and takes what comes with them); never more than maxBytes.
    virtual WireIn receive(std::uint64_t nowMicroseconds, std::uint64_t timeoutMicroseconds,
                           std::size_t maxBytes) = 0;
};

} // namespace panelsim::modbus
