#include "sim/module/modbus_receiver.h"

namespace panelsim::modbus {
namespace {

constexpr std::uint32_t kFixedTimingAbove = 19200;
constexpr std::uint64_t kFixedGapNs = 750'000;
constexpr std::uint64_t kFixedSilenceNs = 1'750'000;

} // namespace

RtuTiming RtuTiming::forLine(std::uint32_t baud, unsigned bitsPerCharacter,
                             std::uint32_t silenceMicroseconds) {
    RtuTiming t;
    const std::uint32_t rate = baud == 0 ? 1 : baud;
    t.characterNs = (std::uint64_t{bitsPerCharacter} * 1'000'000'000U + rate - 1) / rate;
    if (silenceMicroseconds != 0) {
        t.silenceNs = std::uint64_t{silenceMicroseconds} * 1000;
        t.gapNs = t.silenceNs * 3 / 7;
    } else if (baud > kFixedTimingAbove) {
        t.gapNs = kFixedGapNs;
        t.silenceNs = kFixedSilenceNs;
    } else {
        t.gapNs = t.characterNs * 3 / 2;
        t.silenceNs = t.characterNs * 7 / 2;
    }
    return t;
}

std::variant<Frame, FrameError> ReceivedFrame::decode() const {
    if (broken) {
        return FrameError::Broken;
    }
    return decodeFrame(bytes);
}

void RtuReceiver::endCurrent() {
    if (!receiving_) {
        return;
    }
    current_.endNs = current_.lastByteNs + timing_.silenceNs;
    if (done_.size() == kMaxWaitingFrames) {
        done_.pop_front();
        ++lost_;
    }
    done_.push_back(std::move(current_));
    current_ = {};
    receiving_ = false;
}

void RtuReceiver::byteIn(char byte, std::uint64_t atNs) {
    if (receiving_) {
        // The silence before this byte: from the last byte's end to this one's start.
        const std::uint64_t start = atNs > timing_.characterNs ? atNs - timing_.characterNs : 0;
        const std::uint64_t silence = start > current_.lastByteNs ? start - current_.lastByteNs : 0;
        if (silence >= timing_.silenceNs) {
            endCurrent();
        } else if (silence > timing_.gapNs) {
            current_.broken = true;
        }
    }
    receiving_ = true;
    if (current_.bytes.size() <= kMaxFrameBytes) {
        current_.bytes.push_back(byte);
    }
    current_.lastByteNs = atNs;
    lastByte_ = atNs;
}

std::optional<std::uint64_t> RtuReceiver::frameEndsAt() const {
    if (!receiving_) {
        return std::nullopt;
    }
    return current_.lastByteNs + timing_.silenceNs;
}

std::optional<ReceivedFrame> RtuReceiver::takeFrame(std::uint64_t nowNs) {
    if (receiving_ && nowNs >= current_.lastByteNs + timing_.silenceNs) {
        endCurrent();
    }
    if (done_.empty()) {
        return std::nullopt;
    }
    ReceivedFrame frame = std::move(done_.front());
    done_.pop_front();
    return frame;
}

void RtuReceiver::clear() {
    current_ = {};
    receiving_ = false;
    done_.clear();
}

void RtuReceiver::restoreCurrent(ReceivedFrame frame, bool receiving) {
    current_ = std::move(frame);
    receiving_ = receiving;
    done_.clear();
}

} // namespace panelsim::modbus
