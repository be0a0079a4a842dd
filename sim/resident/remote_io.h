// The remote-module command set the image calls: one read of all eight analog inputs of a
// module, over the wire protocol, on an open serial port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/board/guest.h"
#include "sim/module/protocol.h"

namespace panelsim {

class StateReader;
class StateWriter;

class SerialPorts;

class RemoteIo {
  public:
    static constexpr std::uint32_t kReadFailed = 0;
    static constexpr std::uint32_t kReadOk = 1;

    RemoteIo(Guest& guest, SerialPorts& ports) : guest_(guest), ports_(ports) {}

    // Reads the eight channels of the module at address (0 … 255) and stores them as eight
    // little-endian floats at buffer, in channel order. Any failure (bad handle or address,
    // null buffer, silence, a reply that is malformed, truncated, for another module or with a
    // wrong checksum) returns kReadFailed, leaves the buffer untouched and says why.
    std::uint32_t readAll(std::uint32_t handle, std::int32_t address, GuestAddress buffer,
                          std::string* why);

    std::uint64_t reads() const { return reads_; }

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    std::uint32_t fail(std::string* why, std::string text);

    Guest& guest_;
    SerialPorts& ports_;
    std::uint64_t reads_ = 0;
    // The last reply read and what it held: a module whose inputs hold still answers alike.
    struct LastReply {
        std::string text;
        std::uint8_t module = 0;
        std::optional<protocol::Readings> readings;
    };
    std::optional<LastReply> last_;
};

} // namespace panelsim
