// Byte I/O on a POSIX file descriptor against a wall-clock deadline: what the pty, serial
// device and TCP backends (fd_line.h) and aimodsim share. Nothing here blocks past its deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/base/file_descriptor.h"

namespace panelsim {

using Deadline = std::chrono::steady_clock::time_point;

enum class IoStatus { Ok, TimedOut, Closed };

// Makes fd non-blocking (the deadline functions rely on it).
void setNonBlocking(int fd);
IoStatus writeAll(int fd, std::string_view bytes, Deadline deadline);
// Waits until fd is readable (writable) or the deadline passes; false on time-out. An error
// or hang-up also ends the wait: the next call on fd reports it.
bool waitReadable(int fd, Deadline deadline);
bool waitWritable(int fd, Deadline deadline);

// Makes every wait above give up at once, as at its deadline, until called with false: for a
// run that is being ended (SIGINT, SIGTERM), whose image may wait in a serial call with a
// time-out of days. Only stores a flag, so a signal handler may call it.
void abandonWaits(bool abandon = true);

} // namespace panelsim
