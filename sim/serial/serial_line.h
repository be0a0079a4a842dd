// One serial line from the resident firmware's point of view: settings and request/reply
// exchanges. Backends: the built-in module model, a pseudo-terminal, a serial device, TCP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace panelsim {

// The longest reply a line keeps when no CR ends it; the module protocol's longest frame.
inline constexpr std::size_t kMaxReplyBytes = 200;

struct SerialSettings {
    std::string port = "COM1";
    std::uint32_t baud = 115200;
    char parity = 'N'; // N, E or O
    int dataBits = 8;
    int stopBits = 1;
};

struct SerialExchange {
    std::string reply;     // bytes received, up to and including the first CR; cut after the
                           // longest frame when no CR comes
    bool timedOut = false; // no complete reply within the time-out
    std::uint64_t elapsedMicroseconds = 0; // from the first request byte to the end of the reply
    // Time the line waited before the request could go out (a wall-clock line that is still
    // waiting out a late reply); the request starts that much after the exchange was asked for.
    std::uint64_t waitedMicroseconds = 0;
};

class SerialLine {
  public:
    virtual ~SerialLine() = default;
    // Throws a std::runtime_error (SerialError, serial_backends.h) when the backend cannot
    // honour the settings, e.g. a baud rate that a serial device has no setting for.
    virtual void configure(const SerialSettings& settings) = 0;
    // Sends the request and collects the reply. nowMicroseconds is the virtual time at which
    // the request starts (fault schedules and generators follow it).
    virtual SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                                    std::uint64_t nowMicroseconds) = 0;
};

} // namespace panelsim
