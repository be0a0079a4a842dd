// Keeps the replies of a wall-clock line (pty, serial device, TCP) matched to their requests.
// The protocol has no sequence numbers, so a reply that comes after its time-out looks just
// like the answer to the next request. Two rules keep them apart:
// - before every request, everything waiting on the line is thrown away, however much it is
//   (bounded by time, not bytes);
// - after a time-out the line is out of step: before its next request it waits for the late
//   reply (a CR) or for the line to stay quiet for kLateHorizon, and throws away whatever
//   came. The wall time spent waiting is reported, so that virtual
//   time can count it in both paced and unpaced runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "sim/serial/fd_io.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

class LineSync {
  public:
    // How long after the time-out a late reply is still recognised as late.
    static constexpr std::chrono::milliseconds kLateHorizon{1000};
    // A peer that keeps talking cannot hold the line longer than this before a request: the
    // exchange then fails as a time-out without sending anything.
    static constexpr std::chrono::milliseconds kBusyLimit{2000};

    // One exchange on fd (non-blocking). closed: the peer went away (the caller may connect
    // again and call reset()).
    FdExchange exchange(int fd, std::string_view request, std::uint64_t timeoutMicroseconds);

    // A new connection: nothing is owed from the old one.
    void reset() { outOfStep_ = false; }
    bool outOfStep() const { return outOfStep_; }

  private:
    enum class Drain { Ready, Busy, Closed };
    Drain dropWaiting(int fd) const;
    Drain waitForLateReply(int fd) const;
    void markOutOfStep();

    bool outOfStep_ = false;
    Deadline timedOutAt_{};
};

} // namespace panelsim
