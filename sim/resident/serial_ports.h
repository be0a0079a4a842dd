// The platform's serial ports COM1 to COM4: opening from a configuration text, handles,
// time-outs, and the line wired to each port with the module protocol's exchanges on it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/board/guest.h"
#include "sim/module/module_exchange.h"
#include "sim/resident/resident_firmware.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

class StateReader;
class StateWriter;

inline constexpr unsigned kSerialPorts = 4;
// Longest configuration text uart_Open accepts ("COM1,115200,N,8,1" is 17 characters).
inline constexpr std::size_t kMaxPortText = 64;
// Time-out of a port until uart_SetTimeOut sets one.
inline constexpr std::uint32_t kDefaultTimeoutMs = 1000;
// The byte that ends a port's text frames until uart_SetTerminator sets another.
inline constexpr char kDefaultTerminator = '\r';

struct PortText {
    unsigned number = 0; // 1 … 4
    SerialSettings settings;
};

// "COMn,baud,parity,data,stop": port COM1 … COM4 (upper or lower case), a standard baud rate
// from 1200 to 921600, parity N, E or O, 7 or 8 data bits, 1 or 2 stop bits; spaces around a
// field are allowed, nothing else. On failure returns nullopt and says why.
std::optional<PortText> parsePortText(std::string_view text, std::string* why = nullptr);

class SerialPorts {
  public:
    explicit SerialPorts(VirtualClock& clock) : clock_(clock) {}

    // Where the run ends (virtual microseconds, asked at each wait) and how a run ends inside
    // a call: a time-out that would outlast the run is cut there, so that the call fails at
    // the run's end instead of taking the clock past it; a call that would wait once the run
    // is over ends the run in it (endInWait throws, as the delay's wait does). Without them a
    // wait is as long as asked.
    void setRunEnd(std::function<std::uint64_t()> stopAt,
                   std::function<void(std::uint64_t)> endInWait);

    // "COM1" … "COM4"; false for any other name.
    bool connect(std::string_view port, SerialLine& line, ModuleExchanger& exchanger);

    // A port's handle is its number (COM1 is 1); kBadHandle (0) when the text is refused.
    // Opening an open port again applies the new settings and returns the same handle. A line
    // that cannot take the settings makes the open fail and leaves the port as it was.
    std::uint32_t open(std::string_view text, std::string* why);
    // The time-out in milliseconds; false for a handle that is not an open port.
    bool setTimeout(std::uint32_t handle, std::uint32_t milliseconds);
    bool isOpen(std::uint32_t handle) const;
    std::optional<std::uint32_t> timeoutMs(std::uint32_t handle) const;
    std::optional<SerialSettings> settings(std::uint32_t handle) const;
    // The line wired to an open port, or null (not open, or nothing plugged in).
    SerialLine* line(std::uint32_t handle);

    // Closes an open port: what waits on its line is dropped, and its time-out, terminator
    // and checksum switch go back to where a port starts. False for no open port.
    bool close(std::uint32_t handle);
    // A byte of 0 to 255; false for no open port or a larger value.
    bool setTerminator(std::uint32_t handle, std::uint32_t byte);
    bool setChecksum(std::uint32_t handle, bool on);
    std::optional<char> terminator(std::uint32_t handle) const;
    std::optional<bool> checksum(std::uint32_t handle) const;

    // --- Bytes on an open port, at the present virtual time ------------------------------
    // Each call advances the virtual clock by what it took: its bytes' times on a built-in
    // line, the real wait on a pty, device or TCP line. On a port with nothing wired every
    // write goes out (into nothing) and reads find nothing after their time-out. None for a
    // handle that is no open port.

    // True once the last byte is out; false when a wall-clock line took none within the
    // time-out or has no peer.
    std::optional<bool> write(std::uint32_t handle, std::string_view bytes);
    // Up to `most` bytes, up to and with the terminator when one is given, waiting at most
    // the port's time-out (or `timeoutUs` when given). complete: the terminator or `most`
    // bytes came.
    std::optional<ReceiveResult> read(std::uint32_t handle, std::size_t most,
                                      std::optional<char> terminator,
                                      std::optional<std::uint64_t> timeoutUs = std::nullopt);
    // Bytes received and waiting, at once.
    std::optional<std::size_t> waiting(std::uint32_t handle);
    // Throws away whatever waits; false for no open port.
    bool dropWaiting(std::uint32_t handle);

    // Sends a module-protocol request on an open port and waits for the reply, advancing the
    // virtual clock by the exchange's time. A port with no line times out after its time-out.
    SerialExchange exchange(std::uint32_t handle, std::string_view request);
    // Marks the newest record as accepted (its reply was a good answer).
    void acceptLast();

    const std::deque<SerialRecord>& records() const { return records_; }

    // Open ports, their settings, time-outs, terminators and checksum switches, and the
    // records. Restoring configures each
    // open port's line again; the lines themselves (a peer's state) are not part of it.
    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    template <typename Stream, typename Record>
    static void transferRecord(Stream& s, Record& r, std::uint64_t& earliest, std::uint64_t now);
    struct Port {
        bool open = false;
        SerialSettings settings;
        SerialLine* line = nullptr;
        ModuleExchanger* exchanger = nullptr;
        std::uint32_t timeoutMs = kDefaultTimeoutMs;
        char terminator = kDefaultTerminator;
        bool checksum = false;
    };
    Port* port(std::uint32_t handle);
    const Port* port(std::uint32_t handle) const;
    // A wait of `asked` microseconds from now, cut at the run's end (see setRunEnd).
    std::uint64_t untilRunEnd(std::uint64_t asked) const;

    VirtualClock& clock_;
    std::function<std::uint64_t()> stopAt_;
    std::function<void(std::uint64_t)> endInWait_;
    std::array<Port, kSerialPorts> ports_{};
    std::deque<SerialRecord> records_;
    // Each record's bytes in a state, made by the first state kept in memory that holds it.
    mutable std::deque<std::shared_ptr<const std::vector<std::uint8_t>>> encoded_;
};

} // namespace panelsim
