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
    while (result.bytes.size() < request.maxBytes) {
        // Whatever the device does before the next byte reaches the panel comes first: it
        // may put bytes on the wire, but never ahead of those already on it.
        const auto event = nextEvent();
        const bool byteFirst = !toPanel_.empty() && (!event || toPanel_.front().at < *event);
        if (!byteFirst && event && event->microseconds <= deadline) {
            runOneEventBefore(std::nullopt);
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

namespace {

void saveTime(StateWriter& out, WireTime t) {
    out.u64(t.microseconds);
    out.u64(t.parts);
}

WireTime restoreTime(StateReader& in) {
    WireTime t;
    t.microseconds = in.u64();
    t.parts = in.below(WireTime::kParts, "part of a microsecond");
    return t;
}

} // namespace

void BuiltInLine::save(StateWriter& out) const {
    out.tag("built-in line");
    const auto bytes = [&out](const std::deque<TimedByte>& queue) {
        out.count(queue.size());
        for (const TimedByte& b : queue) {
            out.u8(static_cast<std::uint8_t>(b.byte));
            saveTime(out, b.at);
        }
    };
    bytes(toDevice_);
    bytes(toPanel_);
    out.count(held_.size());
    for (const DeviceOutput& o : held_) {
        out.text(o.bytes);
        saveTime(out, o.start);
    }
    saveTime(out, panelWireFree_);
    saveTime(out, deviceWireFree_);
    out.u64(lost_);
}

void BuiltInLine::restore(StateReader& in) {
    in.tag("built-in line");
    const auto bytes = [&in](std::deque<TimedByte>& queue, std::size_t most) {
        queue.clear();
        const std::size_t n = in.count(17);
        if (n > most) {
            throw StateError("state holds more bytes on a line than it keeps");
        }
        for (std::size_t i = 0; i < n; ++i) {
            TimedByte b{static_cast<char>(in.u8()), restoreTime(in)};
            if (!queue.empty() && b.at < queue.back().at) {
                throw StateError("state holds a line's bytes out of time order");
            }
            queue.push_back(b);
        }
    };
    bytes(toDevice_, kMaxSending);
    bytes(toPanel_, kMaxWaiting);
    held_.clear();
    for (std::size_t n = in.count(20); n > 0; --n) {
        DeviceOutput o;
        o.bytes = in.text();
        o.start = restoreTime(in);
        held_.push_back(std::move(o));
    }
    panelWireFree_ = restoreTime(in);
    deviceWireFree_ = restoreTime(in);
    lost_ = in.u64();
}

} // namespace panelsim
