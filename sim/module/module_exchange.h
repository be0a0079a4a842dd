// The module protocol's request/reply on a serial line: the request's bytes out, the reply's
// bytes back up to its CR, the longest frame or the time-out.
//
// On a wall-clock line (pty, serial device, TCP) replies are kept matched to their requests.
// The protocol has no sequence numbers, so a reply that comes after its time-out looks just
// like the answer to the next request. Two rules keep them apart:
// - before every request, everything waiting on the line is thrown away, however much it is
//   (bounded by time, not bytes);
// - after a time-out the line is out of step: before its next request it waits for the late
//   reply (a CR) or for the line to stay quiet for kLateHorizon, and throws away whatever
//   came. The wall time spent waiting is reported, so that virtual time can count it in both
//   paced and unpaced runs.
// On a built-in line the panel's input is flushed before each request, and a late reply is
// never seen: the built-in module sends it only once the panel has given up waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/serial/serial_line.h"

namespace panelsim {

struct SerialExchange {
    std::string reply;     // bytes received, up to and including the first CR; cut after the
                           // longest frame when no CR comes
    bool timedOut = false; // no complete reply within the time-out
    std::uint64_t elapsedMicroseconds = 0; // from the first request byte to the end of the reply
    // Time the line waited before the request could go out (a wall-clock line that is still
    // waiting out a late reply); the request starts that much after the exchange was asked for.
    std::uint64_t waitedMicroseconds = 0;
};

// Whatever carries a port's request/reply exchanges: a line with the rules above, or a
// recording of them played back.
class ModuleExchanger {
  public:
    virtual ~ModuleExchanger() = default;
    // Sends the request at virtual time now and collects the reply.
    virtual SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                                    std::uint64_t nowMicroseconds) = 0;
};

class LineExchanger final : public ModuleExchanger {
  public:
    // How long after the time-out a late reply is still recognised as late.
    static constexpr std::chrono::milliseconds kLateHorizon{1000};
    // A peer that keeps talking cannot hold the line longer than this before a request: the
    // exchange then fails as a time-out without sending anything.
    static constexpr std::chrono::milliseconds kBusyLimit{2000};

    // The line must outlive the exchanger.
    explicit LineExchanger(SerialLine& line) : line_(line) {}
    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t nowMicroseconds) override;

    // A wall-clock line after a time-out, owing its late reply.
    bool outOfStep() const { return outOfStep_; }

  private:
    enum class Drain { Ready, Busy, Closed };
    SerialExchange onBuiltInLine(std::string_view request, std::uint64_t timeout,
                                 std::uint64_t now);
    SerialExchange onWallClockLine(std::string_view request, std::uint64_t timeout,
                                   std::uint64_t now);
    Drain dropWaiting(std::uint64_t now);
    Drain waitForLateReply(std::uint64_t now);
    void markOutOfStep();

    SerialLine& line_;
    bool outOfStep_ = false;
    std::chrono::steady_clock::time_point timedOutAt_{};
    std::uint64_t connectionsSeen_ = 0;
};

} // namespace panelsim
