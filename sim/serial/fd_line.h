// The wall-clock lines' shared part: the byte seam on a non-blocking file descriptor, timed
// on the wall clock. Nothing here waits past the caller's time-out.
#pragma once

#include <memory>

#include "sim/base/file_descriptor.h"
#include "sim/serial/fd_io.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

class FdLine : public SerialLine {
  public:
    LineClock clock() const override { return LineClock::Wall; }
    SendResult send(std::string_view bytes, std::uint64_t nowMicroseconds,
                    std::uint64_t timeoutMicroseconds) override;
    ReceiveResult receive(const ReceiveRequest& request) override;
    std::size_t waiting(std::uint64_t nowMicroseconds) override;

  protected:
    // The descriptor, or -1 while there is none (a TCP line before it connects).
    virtual int descriptor() const = 0;
    // Makes the descriptor ready before the deadline (a TCP line connects); false when it
    // cannot.
    virtual bool ready(Deadline /*deadline*/) { return descriptor() >= 0; }
    // The peer went away: a TCP line lets go of the connection, to make a new one next time.
    virtual void lost() {}
    // Just before bytes go out.
    virtual void beforeSend() {}
};

// A wall-clock line on a descriptor of the caller's (a socket pair, a pipe; tests), which it
// makes non-blocking and closes at the end.
std::unique_ptr<SerialLine> makeDescriptorLine(FileDescriptor fd);

} // namespace panelsim
