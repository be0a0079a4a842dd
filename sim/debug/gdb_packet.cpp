/*
 * Turns received bytes into protocol events and builds outgoing packets, with the hex conversions
 * that payloads need. PacketReader::feed is a state machine whose state outlives the call, so a
 * packet may arrive split over several reads, and one read may complete several events.
 * framePacket does the reverse, and both sides sum the bytes as they travel, escapes included.
 */
#include "sim/debug/gdb_packet.h"

#include <array>

namespace panelsim::gdb {
namespace {

constexpr std::uint8_t kInterrupt = 0x03;
constexpr char kHexDigits[] = "0123456789abcdef";

// Takes both letter cases, though kHexDigits writes lower case only. The -1 for other characters
// lets callers tell a bad digit from the value 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::vector<PacketEvent> PacketReader::feed(std::span<const std::uint8_t> bytes) {
    std::vector<PacketEvent> events;
    for (const std::uint8_t byte : bytes) {
        const char c = static_cast<char>(byte);
        // In the checksum states a '$' is not a restart but a bad digit, so that packet ends as
        // BadChecksum.
        if (c == '$' && state_ != State::Checksum1 && state_ != State::Checksum2) {
            // A client that gave up on a packet starts the next one: drop the old one.
            state_ = State::Payload;
            payload_.clear();
            overflow_ = false;
            sum_ = 0;
            continue;
        }
        switch (state_) {
        case State::Idle:
            if (c == '+') {
                events.push_back({PacketEvent::Kind::Ack, {}});
            } else if (c == '-') {
                events.push_back({PacketEvent::Kind::Nak, {}});
            } else if (byte == kInterrupt) {
                events.push_back({PacketEvent::Kind::Interrupt, {}});
            }
            break;
        case State::Payload:
        case State::Escape:
            // After an escape a '#' is data, so only one in the Payload state ends the packet.
            if (c == '#' && state_ == State::Payload) {
                state_ = State::Checksum1;
                break;
            }
            // The sum wraps at 256 and covers the '}' and the still escaped byte, so it is updated
            // before the escape is undone.
            sum_ = static_cast<std::uint8_t>(sum_ + byte);
            if (state_ == State::Payload && c == '}') {
                state_ = State::Escape;
                break;
            }
            // The limit counts bytes after unescaping. Further bytes are dropped but still
            // followed up to the checksum, so the reader stays in step with the stream.
            if (payload_.size() >= kMaxPayload) {
                overflow_ = true;
            } else {
                payload_.push_back(state_ == State::Escape ? static_cast<char>(byte ^ 0x20) : c);
            }
            state_ = State::Payload;
            break;
        case State::Checksum1:
            given_ = hexValue(c);
            state_ = State::Checksum2;
            if (given_ < 0) {
                given_ = 0x100; // never matches
            }
            break;
        case State::Checksum2: {
            const int low = hexValue(c);
            // For "$OK#9a" the digits give 9 * 16 + 10 = 154, which equals 0x4F + 0x4B. A bad
            // digit in either place gives -1, which no 8-bit sum can equal.
            const int given = low < 0 || given_ > 0xF ? -1 : given_ * 16 + low;
            state_ = State::Idle;
            if (overflow_) {
                events.push_back({PacketEvent::Kind::Oversized, {}});
            } else if (given != sum_) {
                events.push_back({PacketEvent::Kind::BadChecksum, {}});
            } else {
                events.push_back({PacketEvent::Kind::Packet, std::move(payload_)});
            }
            // The payload may just have been moved from; clearing it gives it a known state again.
            payload_.clear();
            overflow_ = false;
            break;
        }
        }
    }
    return events;
}

std::string framePacket(std::string_view payload) {
    std::string out = "$";
    std::uint8_t sum = 0;
    for (const char c : payload) {
        // For example '#' (0x23) goes out as '}' and 0x03, with the sum 0x7D + 0x03 = 0x80.
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out.push_back('}');
            sum = static_cast<std::uint8_t>(sum + '}');
            const char escaped = static_cast<char>(c ^ 0x20);
            out.push_back(escaped);
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(escaped));
        } else {
            out.push_back(c);
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
        }
    }
    out.push_back('#');
    out.push_back(kHexDigits[sum >> 4]);
    out.push_back(kHexDigits[sum & 0xF]);
    return out;
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0xF]);
    }
    return out;
}

std::string hexEncode(std::string_view text) {
    return hexEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view hex) {
    // An empty string passes and decodes to an empty vector, not to nullopt.
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

std::optional<std::uint32_t> parseHex32(std::string_view text) {
    // Eight digits fill 32 bits exactly, so the shift below cannot lose any. "1f" gives 1 * 16 +
    // 15 = 31.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = hexValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::string hexByte(std::uint8_t value) {
    return {kHexDigits[value >> 4], kHexDigits[value & 0xF]};
}

std::string hexWord(std::uint32_t value) {
    // Lowest byte first, whatever the host's byte order: 0x12345678 becomes "78563412".
    const std::array<std::uint8_t, 4> bytes{
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return hexEncode(bytes);
}

} // namespace panelsim::gdb
