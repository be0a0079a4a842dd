#include "sim/module/built_in_line.h"

#include <algorithm>
#include <stdexcept>

#include "sim/base/state_stream.h"
#include "sim/serial/serial_backends.h"

namespace panelsim {

BuiltInLine::BuiltInLine(Device& device) : device_(device), byteParts_(byteParts(settings_)) {}

void BuiltInLine::configure(const SerialSettings& settings) {
    validateSettings(settings);
    settings_ = settings;
    byteParts_ = byteParts(settings);
    device_.configure(settings);
}

std::optional<WireTime> BuiltInLine::nextEvent() const {
    std::optional<WireTime> next = device_.nextDue();
    if (!toDevice_.empty() && (!next || toDevice_.front().at <= *next)) {
        next = toDevice_.front().at;
    }
    return next;
}

void BuiltInLine::runOneEventBefore(const std::optional<WireTime>& limit) {
    DeviceOutputs out;
    const std::optional<WireTime> due = device_.nextDue();
    // A byte and the device's own act at the same moment: the byte first.
    if (!toDevice_.empty() && (!due || toDevice_.front().at <= *due) &&
        (!limit || toDevice_.front().at <= *limit)) {
        const TimedByte b = toDevice_.front();
        toDevice_.pop_front();
        device_.receive(b.byte, b.at, out);
        place(out, b.at);
        return;
    }
    if (due) {
        device_.advance(*due, out);
        if (const auto again = device_.nextDue(); again && *again <= *due) {
            throw std::logic_error("the device on " + settings_.port +
                                   " did not move its schedule on");
        }
        place(out, *due);
    }
}

void BuiltInLine::runTo(std::uint64_t microseconds) {
    for (auto next = nextEvent(); next && next->microseconds <= microseconds; next = nextEvent()) {
        runOneEventBefore(std::nullopt);
    }
}

void BuiltInLine::place(DeviceOutputs& outputs, WireTime notBefore) {
    for (DeviceOutput& o : outputs) {
        o.start = std::max(o.start, notBefore);
        if (o.untilPanelGivesUp) {
            o.untilPanelGivesUp = false;
            held_.push_back(std::move(o));
            continue;
        }
        WireTime t = std::max(o.start, deviceWireFree_);
        for (const char c : o.bytes) {
            t = t.plusParts(byteParts_);
            if (toPanel_.size() < kMaxWaiting) {
                toPanel_.push_back({c, t});
            } else {
                ++lost_;
            }
        }
        deviceWireFree_ = t;
    }
    outputs.clear();
}

void BuiltInLine::releaseHeld(WireTime at) {
    DeviceOutputs released = std::move(held_);
    held_.clear();
    place(released, at);
}

SendResult BuiltInLine::send(std::string_view bytes, std::uint64_t nowMicroseconds, std::uint64_t) {
    runTo(nowMicroseconds);
    WireTime t = std::max(WireTime::at(nowMicroseconds), panelWireFree_);
    if (bytes.empty()) {
        return {nowMicroseconds, false, false};
    }
    for (const char c : bytes) {
        t = t.plusParts(byteParts_);
        if (toDevice_.size() < kMaxSending) {
            toDevice_.push_back({c, t});
        } else {
            ++lost_;
        }
    }
    panelWireFree_ = t;
    return {t.microseconds, false, false};
}

ReceiveResult BuiltInLine::receive(const ReceiveRequest& request) {
    const std::uint64_t deadline = request.nowMicroseconds + request.timeoutMicroseconds;
    ReceiveResult result;
    const std::size_t expected = std::min(request.maxBytes, toPanel_.size());
    result.bytes.reserve(expected);
    result.arrivals.reserve(expected);
    // Taking a byte changes nothing the next event depends on: only running one does.
    auto event = nextEvent();
    while (result.bytes.size() < request.maxBytes) {
        // Whatever the device does before the next byte reaches the panel comes first: it
        // may put bytes on the wire, but never ahead of those already on it.
        const bool byteFirst = !toPanel_.empty() && (!event || toPanel_.front().at < *event);
        if (!byteFirst && event && event->microseconds <= deadline) {
            runOneEventBefore(std::nullopt);
            event = nextEvent();
            continue;
        }
        if (toPanel_.empty() || toPanel_.front().at.microseconds > deadline) {
            break;
        }
        const TimedByte b = toPanel_.front();
        toPanel_.pop_front();
        result.bytes.push_back(b.byte);
        result.arrivals.push_back(b.at.microseconds);
        if (request.terminator && b.byte == *request.terminator) {
            result.complete = true;
            break;
        }
        if (request.firstBytes) {
            break;
        }
    }
    result.complete = result.complete || result.bytes.size() >= request.maxBytes;
    if (result.complete || (request.firstBytes && !result.bytes.empty())) {
        result.endMicroseconds =
            std::max(request.nowMicroseconds, result.arrivals.empty() ? 0 : result.arrivals.back());
        return result;
    }
    result.endMicroseconds = deadline;
    if (request.timeoutMicroseconds > 0) {
        // The panel waited in vain: what the device held back for that moment comes now.
        releaseHeld(WireTime::at(deadline));
    }
    return result;
}

std::size_t BuiltInLine::waiting(std::uint64_t nowMicroseconds) {
    runTo(nowMicroseconds);
    return static_cast<std::size_t>(
        std::count_if(toPanel_.begin(), toPanel_.end(),
                      [&](const TimedByte& b) { return b.at.microseconds <= nowMicroseconds; }));
}

std::optional<std::uint64_t> BuiltInLine::nextDueMicroseconds() const {
    const auto due = device_.nextDue();
    return due ? std::optional(due->microseconds) : std::nullopt;
}

void BuiltInLine::advanceTo(std::uint64_t nowMicroseconds) {
    runTo(nowMicroseconds);
}

template <typename Stream, typename Self>
void BuiltInLine::transfer(Stream& s, Self& self) {
    s.tag("built-in line");
    const auto time = [&s](auto& t) {
        s.u64(t.microseconds);
        s.u64(t.parts, atMost(WireTime::kParts - 1, "part of a microsecond"));
    };
    // Each way, the bytes in the order they come in.
    const auto bytes = [&](auto& queue, std::size_t most, const char* what) {
        std::optional<WireTime> before;
        s.sequence(queue, {most, what, 17}, [&](auto& b) {
            s.u8(b.byte);
            time(b.at);
            s.check(!before || *before <= b.at, "a line's bytes out of time order");
            before = b.at;
        });
    };
    bytes(self.toDevice_, kMaxSending, "bytes to the device");
    bytes(self.toPanel_, kMaxWaiting, "bytes to the panel");
    s.sequence(self.held_, {kMaxWaiting, "replies held back", 24}, [&](auto& o) {
        s.text(o.bytes, kMaxWaiting);
        time(o.start);
    });
    time(self.panelWireFree_);
    time(self.deviceWireFree_);
    s.u64(self.lost_);
}

void BuiltInLine::save(StateWriter& out) const {
    transfer(out, *this);
}

void BuiltInLine::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
