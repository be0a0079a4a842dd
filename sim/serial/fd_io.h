// Byte I/O on a POSIX file descriptor against a wall-clock deadline: what the pty, serial
// device and TCP backends (and aimodsim) share. Nothing here blocks past its deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/base/file_descriptor.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

using Deadline = std::chrono::steady_clock::time_point;

enum class IoStatus { Ok, TimedOut, Closed };

// Makes fd non-blocking (the deadline functions rely on it).
void setNonBlocking(int fd);
IoStatus writeAll(int fd, std::string_view bytes, Deadline deadline);
// Appends to out until a CR has been appended, maxBytes have been appended (Ok: a reply that
// long without its CR is no frame, and a peer that never stops talking cannot fill memory) or
// the deadline passes. Reads one byte at a time so nothing after the CR is taken from the line.
IoStatus readUntilTerminator(int fd, std::string& out, Deadline deadline, std::size_t maxBytes);
// Waits until fd is readable (writable) or the deadline passes; false on time-out. An error
// or hang-up also ends the wait: the next call on fd reports it.
bool waitReadable(int fd, Deadline deadline);
bool waitWritable(int fd, Deadline deadline);

// One request/reply exchange on a descriptor, timed on the wall clock. On a time-out or a
// vanished peer the result is timedOut with elapsed = the time-out (what the panel would
// have waited); closed tells the caller the peer went away. The reply is cut after the
// longest frame the protocol allows.
struct FdExchange {
    SerialExchange exchange;
    bool closed = false;
};
FdExchange exchangeOnDescriptor(int fd, std::string_view request,
                                std::uint64_t timeoutMicroseconds);

} // namespace panelsim
