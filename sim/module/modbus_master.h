// The panel as a Modbus RTU master on one port: a request out, the reply in by its silence,
// checked against the request. Frames that are not the reply (bad CRC, too short or long,
// broken by a gap, another slave's, another function's) are dropped and counted; the wait
// goes on to the time-out for the right one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/module/modbus_pdu.h"
#include "sim/module/modbus_receiver.h"
#include "sim/module/modbus_wire.h"

namespace panelsim::modbus {

// The results the image sees (platform/mbrtu.h): 0, an exception code, or a failure.
enum MasterStatus : std::int32_t {
    kOk = 0,
    kTimeout = -1,
    kBadReply = -2,
    kBadArgument = -3,
    kNoPort = -4,
};

struct MasterResult {
    std::int32_t status = kTimeout;    // kOk, 1 … 255 (the slave's exception), or a failure
    std::vector<std::uint16_t> values; // what a read read
    std::uint64_t endMicroseconds = 0; // when the call is over
    std::string request;               // the frame sent (empty when none was)
    std::string reply;                 // the frame taken as the reply
    std::string why;                   // for a failure, one line
};

struct MasterCounters {
    std::uint64_t requests = 0;
    std::uint64_t replies = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t exceptions = 0;
    std::uint64_t dropped = 0; // frames dropped (bad CRC, length, gap, not the reply)
    std::uint64_t crcErrors = 0;
};

class ModbusMaster {
  public:
    // After a broadcast, the time the slaves are given to act before the next request.
    static constexpr std::uint64_t kTurnaroundMicroseconds = 100'000;

    // The framing of the port (start, data, parity and stop bits) and its baud.
    void configure(std::uint32_t baud, unsigned bitsPerCharacter);
    // 0: the standard silence.
    void setSilentInterval(std::uint32_t microseconds);
    std::uint32_t silentInterval() const { return silence_; }
    const RtuTiming& timing() const { return receiver_.timing(); }

    // One request to slave (0: broadcast) at now, with the port's time-out.
    MasterResult transact(ModbusWire& wire, std::uint8_t slave, const Request& request,
                          std::uint64_t timeoutMicroseconds, std::uint64_t nowMicroseconds);

    const MasterCounters& counters() const { return counters_; }
    // When the line last carried a byte, for a saved state: the next request keeps a silence
    // after it.
    std::optional<std::uint64_t> quietFrom() const { return quietFrom_; }
    void restoreQuietFrom(std::optional<std::uint64_t> at) { quietFrom_ = at; }

  private:
    std::uint64_t silenceMicroseconds() const;
    void drop(const ReceivedFrame& frame, std::string* why);

    RtuReceiver receiver_;
    std::uint32_t baud_ = 115200;
    unsigned bits_ = 10;
    std::uint32_t silence_ = 0;
    // When the line last carried a byte either way: the next request keeps a silence after it.
    std::optional<std::uint64_t> quietFrom_;
    MasterCounters counters_;
};

} // namespace panelsim::modbus
