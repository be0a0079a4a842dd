// Where RTU frames begin and end on a line: a silence of 3.5 character times ends a frame, and
// one of more than 1.5 character times between two of its bytes breaks it (it is dropped
// whole). Above 19200 baud the two are fixed at 1750 and 750 µs. Times are nanoseconds on
// whatever clock the caller's bytes carry (virtual on a built-in line, wall on a host's).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "sim/module/modbus_frame.h"

namespace panelsim::modbus {

struct RtuTiming {
    std::uint64_t characterNs = 0; // one character on the wire, start to stop bit
    std::uint64_t gapNs = 0;       // the longest silence inside a frame (1.5 characters)
    std::uint64_t silenceNs = 0;   // the silence that ends a frame (3.5 characters)

    // At baud with bitsPerCharacter (start, data, parity and stop bits). A silence given in
    // microseconds (non-zero) replaces the standard one, and the gap keeps its share of it.
    static RtuTiming forLine(std::uint32_t baud, unsigned bitsPerCharacter,
                             std::uint32_t silenceMicroseconds = 0);
    bool operator==(const RtuTiming&) const = default;
};

struct ReceivedFrame {
    std::string bytes; // at most kMaxFrameBytes + 1: one more tells it was too long
    bool broken = false;
    std::uint64_t endNs = 0; // when its silence was complete
    std::uint64_t lastByteNs = 0;

    // The frame, or why it is dropped.
    std::variant<Frame, FrameError> decode() const;
};

class RtuReceiver {
  public:
    // Frames ended but not yet taken, beyond which the oldest is lost (counted).
    static constexpr std::size_t kMaxWaitingFrames = 8;

    explicit RtuReceiver(RtuTiming timing = RtuTiming::forLine(115200, 10)) : timing_(timing) {}

    const RtuTiming& timing() const { return timing_; }
    void setTiming(const RtuTiming& timing) { timing_ = timing; }

    // One byte whose last bit came in at atNs (never before the one before it).
    void byteIn(char byte, std::uint64_t atNs);
    // When the frame being received ends if no byte comes first; none between frames.
    std::optional<std::uint64_t> frameEndsAt() const;
    // Time has reached nowNs: the oldest frame ended by then, if any.
    std::optional<ReceivedFrame> takeFrame(std::uint64_t nowNs);
    // Forgets everything being received or waiting (a master flushing before its request).
    void clear();
    bool idle() const { return !receiving_ && done_.empty(); }
    std::uint64_t lostFrames() const { return lost_; }
    // When the last byte came in, if one ever did (a master keeps a silence after it).
    std::optional<std::uint64_t> lastByteNs() const { return lastByte_; }

    // The frame being received, for a saved state.
    const ReceivedFrame& current() const { return current_; }
    bool receiving() const { return receiving_; }
    void restoreCurrent(ReceivedFrame frame, bool receiving);

  private:
    void endCurrent();

    RtuTiming timing_;
    ReceivedFrame current_;
    bool receiving_ = false;
    std::optional<std::uint64_t> lastByte_;
    std::deque<ReceivedFrame> done_;
    std::uint64_t lost_ = 0;
};

} // namespace panelsim::modbus
