// The ASCII wire protocol between the panel and the remote 8-channel analog-input module
// (docs/protocol.md). Pure functions, no I/O: the panel's side (encodeReadAll,
// parseReadAllReply) and the module's side (parseRequest, encodeReply).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panelsim::protocol {

inline constexpr std::size_t kChannels = 8;
inline constexpr char kTerminator = '\r';
// Longest frame either side accepts, terminator included. A full reply with checksum and
// eight longest float readings is about 140 bytes.
inline constexpr std::size_t kMaxFrame = 200;
// The panel's exchange (module_exchange.h) stops reading a reply without its CR at this length.
inline constexpr std::size_t kMaxReplyBytes = kMaxFrame;
// Longest single reading token.
inline constexpr std::size_t kMaxReadingToken = 24;

using Readings = std::array<float, kChannels>;

// Sum of the byte values of text, modulo 256.
std::uint8_t checksum(std::string_view text);
// Two upper-case hex digits, as addresses and checksums travel.
std::string hexText(std::uint8_t value);

// "AA:RD" [";CC"] CR, where AA is the address in two upper-case hex digits.
std::string encodeReadAll(std::uint8_t address, bool withChecksum);

// "AA=" eight readings separated by ',' [";CC"] CR.
std::string encodeReply(std::uint8_t address, const Readings& readings, bool withChecksum);

// The panel's strict parser. Accepts exactly one reply frame ending in CR, for
// expectedAddress, with eight readings. A checksum that is present is always checked;
// checksumRequired also rejects replies without one. Anything else gives nullopt.
std::optional<Readings> parseReadAllReply(std::string_view reply, std::uint8_t expectedAddress,
                                          bool checksumRequired);

// One reading token: "+1.5", "-2e-3", "NAN", "+INF", "-INF". Parsed as double and narrowed
// to float as a float store would: too large gives +-infinity, too small +-0.
std::optional<float> parseReading(std::string_view token);
// The same narrowing, for values the module computes in double.
float narrowToFloat(double value);
// The token encodeReply writes for value (shortest text that reads back to the same float).
std::string formatReading(float value);

enum class Command { ReadAll, Unknown };

// A request as the module sees it.
struct Request {
    std::uint8_t address = 0;
    Command command = Command::Unknown;
    bool hasChecksum = false;
    bool checksumValid = false; // meaningful when hasChecksum
};

// The module's parser of one frame (with or without its CR). nullopt when the frame is not
// addressed to anyone (no "AA:" prefix, bad hex, over-long); a well-addressed frame with a
// command the module does not know gives Command::Unknown.
std::optional<Request> parseRequest(std::string_view frame);

// "AA!" [";CC"] CR: the module's answer to a request it could not carry out.
std::string encodeNak(std::uint8_t address, bool withChecksum);

// Cuts a byte stream into CR-terminated frames. Line feeds are ignored (terminals may send
// CR LF); a frame longer than kMaxFrame is dropped whole, up to its terminator.
class FrameAssembler {
  public:
    // Feeds one byte; returns a complete frame (without its CR) when c ends one.
    std::optional<std::string> push(char c);
    void clear();
    // Nothing of a frame received yet.
    bool empty() const { return pending_.empty() && !overflowed_; }
    // What a saved state keeps of a frame half received.
    const std::string& pending() const { return pending_; }
    bool overflowed() const { return overflowed_; }
    void resume(std::string pending, bool overflowed);

  private:
    std::string pending_;
    bool overflowed_ = false;
};

} // namespace panelsim::protocol
