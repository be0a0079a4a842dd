// The framing of the debugger's remote serial protocol: "$payload#cs" packets with a
// two-digit checksum, acknowledgements, the interrupt byte, and the hex and binary encodings
// inside payloads. No I/O here: bytes in, events out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace panelsim::gdb {

// The largest payload taken (and announced to the client as PacketSize).
inline constexpr std::size_t kMaxPayload = 0x4000;

struct PacketEvent {
    enum class Kind {
        Packet,      // a whole packet with a good checksum: answer '+' and handle it
        BadChecksum, // answer '-': the client sends it again
        Oversized,   // longer than kMaxPayload: dropped, answered '-'
        Interrupt,   // the byte 0x03 outside a packet
        Ack,         // '+'
        Nak,         // '-': send the last reply again
    };
    Kind kind;
    std::string payload; // for Packet: with escapes undone
};

// Turns a byte stream into events. Bytes outside packets other than '+', '-' and 0x03 are
// ignored; a '$' inside a packet starts over with a new one.
class PacketReader {
  public:
    // Feeds bytes; returns the events they complete, in order.
    std::vector<PacketEvent> feed(std::span<const std::uint8_t> bytes);
    // True while a packet has started but not ended.
    bool inPacket() const { return state_ != State::Idle; }

  private:
    enum class State { Idle, Payload, Escape, Checksum1, Checksum2 };
    State state_ = State::Idle;
    std::string payload_;
    bool overflow_ = false;
    std::uint8_t sum_ = 0;
    int given_ = 0;
};

// "$payload#cs" with '#', '$', '}' and '*' escaped.
std::string framePacket(std::string_view payload);

std::string hexEncode(std::span<const std::uint8_t> bytes);
std::string hexEncode(std::string_view text);
// Nullopt for an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view hex);
// A hex number of at most 8 digits (no "0x"); nullopt when empty, too long or not hex.
std::optional<std::uint32_t> parseHex32(std::string_view text);
// Two hex digits.
std::string hexByte(std::uint8_t value);
// The hex text of a little-endian 32-bit register value.
std::string hexWord(std::uint32_t value);

} // namespace panelsim::gdb
