// One serial line from the resident firmware's point of view: its settings, and bytes both
// ways with the virtual time each took. Backends: a built-in device on virtual time
// (sim/module/built_in_line.h), a pseudo-terminal, a serial device, TCP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panelsim {

struct SerialSettings {
    std::string port = "COM1";
    std::uint32_t baud = 115200;
    char parity = 'N'; // N, E or O
    int dataBits = 8;
    int stopBits = 1;
};

// Whose clock a line's waits run on.
enum class LineClock {
    // A built-in peer on virtual time: waits are exact and take no wall time.
    Virtual,
    // A peer outside panelsim (pty, serial device, TCP): waits are real, and each call says
    // how long it took, for virtual time to count.
    Wall,
};

struct SendResult {
    // Virtual time when the last byte has left: byte times at the line's baud after what was
    // still going out (virtual), or when the write returned (wall).
    std::uint64_t doneMicroseconds = 0;
    bool closed = false;   // the peer is gone (or could not be reached); nothing was sent
    bool timedOut = false; // a wall-clock peer took no more bytes within the time-out
};

struct ReceiveRequest {
    std::uint64_t nowMicroseconds = 0;
    // How long to wait for what is asked; 0 takes only what has arrived.
    std::uint64_t timeoutMicroseconds = 0;
    // Stops after this many bytes, or after the terminator (nothing after it is taken).
    std::size_t maxBytes = 0;
    std::optional<char> terminator;
    // Returns as soon as some bytes have been taken, without waiting for more.
    bool firstBytes = false;
};

struct ReceiveResult {
    std::string bytes;
    // Virtual time at which each byte's last bit was in.
    std::vector<std::uint64_t> arrivals;
    // When the call ended: the last byte's arrival when complete, now + the time-out when it
    // gave up waiting; a wall-clock line's real wait, at most the time-out, otherwise.
    std::uint64_t endMicroseconds = 0;
    bool complete = false; // the terminator came, or maxBytes did
    bool closed = false;   // the peer went away
};

class SerialLine {
  public:
    virtual ~SerialLine() = default;
    // Throws a std::runtime_error (SerialError, serial_backends.h) when the backend cannot
    // honour the settings, e.g. a baud rate that a serial device has no setting for.
    virtual void configure(const SerialSettings& settings) = 0;
    virtual LineClock clock() const = 0;

    // The panel puts bytes on the line at virtual time now. A wall-clock line gives up after
    // the time-out; an empty send only makes the connection (TCP) and says when it was made.
    virtual SendResult send(std::string_view bytes, std::uint64_t nowMicroseconds,
                            std::uint64_t timeoutMicroseconds) = 0;
    // Takes bytes from the peer, waiting as the request says. Bytes that arrive while nobody
    // reads wait on the line (a bounded number of them; see each backend).
    virtual ReceiveResult receive(const ReceiveRequest& request) = 0;
    // Bytes in and waiting to be read at now; never waits.
    virtual std::size_t waiting(std::uint64_t nowMicroseconds) = 0;

    // When the peer next acts on its own schedule (a master that speaks first, a frame that
    // ends by silence), for the platform loop to wake then; none when it only answers.
    virtual std::optional<std::uint64_t> nextDueMicroseconds() const { return std::nullopt; }
    // Lets the peer's time run to now, so that what it does of its own happens in time order.
    virtual void advanceTo(std::uint64_t /*nowMicroseconds*/) {}
    // Counts the connections made so far (TCP makes a new one after its peer went away): a
    // new connection owes nothing of what was asked on an old one.
    virtual std::uint64_t connections() const { return 1; }
};

} // namespace panelsim
