// The SerialLine backends and the factory that picks one from a user's text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/serial/fd_line.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

// A backend that cannot be opened or configured (unknown line name, unsupported baud, refused
// connection at open time, ...): one-line message.
class SerialError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Bits one byte takes on the wire: start + data + parity + stop.
unsigned bitsPerByte(const SerialSettings& settings);
// Whole microseconds that byteCount bytes take at the settings' baud and framing.
std::uint64_t byteTimeMicroseconds(std::size_t byteCount, const SerialSettings& settings);
// Throws SerialError unless baud > 0, parity N/E/O, 5..8 data bits, 1 or 2 stop bits.
void validateSettings(const SerialSettings& settings);

// Something a line has to tell the user while it runs (a peer that cannot be reached), once.
using LineNotice = std::function<void(const std::string&)>;

// A pseudo-terminal: the panel holds the master; a program such as aimodsim opens the slave.
// With a link name, a symbolic link of that name points to the slave while the line lives.
class PtyLine;
std::unique_ptr<PtyLine> makePtyLine(const std::string& link = {});

// A serial device (termios); throws SerialError when it cannot be opened.
std::unique_ptr<SerialLine> makeDeviceLine(const std::string& path);

// A TCP connection; connects when first used and again after the peer went away. When the
// peer cannot be reached, notice hears why, once until a connection has been made again.
std::unique_ptr<SerialLine> makeTcpLine(const std::string& host, std::uint16_t port,
                                        LineNotice notice = {});

struct OpenedLine {
    std::unique_ptr<SerialLine> line;
    std::string description; // for the console: "pty /dev/pts/4", "tcp 127.0.0.1:5020"
};

// A line of the host: "pty", "pty:LINK", "tcp:HOST:PORT", or a device path (anything starting
// with '/', or "device:PATH"). Throws SerialError.
OpenedLine openHostLine(std::string_view where, LineNotice notice = {});

// The pty backend exposes the slave's path for the user.
class PtyLine : public FdLine {
  public:
    virtual const std::string& slavePath() const = 0;
};

} // namespace panelsim
