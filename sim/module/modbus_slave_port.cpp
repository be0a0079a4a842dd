#include "sim/module/modbus_slave_port.h"

#include <algorithm>

namespace panelsim::modbus {
namespace {

constexpr std::size_t kChunk = 2 * kMaxFrameBytes;

std::uint64_t microsecondsUp(std::uint64_t ns) {
    return (ns + 999) / 1000;
}

} // namespace

void ModbusSlavePort::configure(std::uint32_t baud, unsigned bitsPerCharacter) {
    baud_ = baud;
    bits_ = bitsPerCharacter;
    receiver_.setTiming(RtuTiming::forLine(baud_, bits_, silence_));
}

void ModbusSlavePort::setSilentInterval(std::uint32_t microseconds) {
    silence_ = microseconds;
    receiver_.setTiming(RtuTiming::forLine(baud_, bits_, silence_));
}

SlaveProcessed ModbusSlavePort::process(ModbusWire& wire, SlaveResponder& responder,
                                        SlaveTables& tables, std::uint64_t timeout,
                                        std::uint64_t now) {
    SlaveProcessed out;
    std::uint64_t t = now;
    const std::uint64_t deadline = now + timeout;
    // A master that never stops talking holds the call no longer than this.
    const std::uint64_t longest =
        std::max(deadline, now) +
        microsecondsUp(receiver_.timing().characterNs * (kMaxFrameBytes + 1) +
                       receiver_.timing().silenceNs);
    bool closed = false;
    const auto feed = [&](const WireIn& in) {
        for (std::size_t i = 0; i < in.bytes.size(); ++i) {
            receiver_.byteIn(in.bytes[i], in.arrivals[i] * 1000);
        }
        t = std::max(t, in.endMicroseconds);
        closed = closed || in.closed;
    };
    while (true) {
        // Everything that has come in by now first: a frame ends only by a silence after it.
        for (WireIn in = wire.receive(t, 0, kChunk); !in.bytes.empty();
             in = wire.receive(t, 0, kChunk)) {
            feed(in);
            t = std::max(t, in.arrivals.back());
            if (t >= longest) {
                break;
            }
        }
        while (const auto frame = receiver_.takeFrame(t * 1000)) {
            const std::uint64_t at = std::max(t, microsecondsUp(frame->endNs));
            SlaveAnswer answer;
            const auto decoded = frame->decode();
            if (const auto* error = std::get_if<FrameError>(&decoded);
                error != nullptr && *error == FrameError::Broken) {
                responder.counters().countDropped(*error);
            } else {
                answer = responder.onFrame(frame->bytes, tables);
            }
            if (answer.forUs) {
                ++out.taken;
            }
            if (answer.reply) {
                bool gone = false;
                t = wire.send(*answer.reply, at, timeout + 1'000'000, &gone);
                ++out.replies;
            }
        }
        if (closed || t >= longest) {
            break;
        }
        std::uint64_t waitUntil = 0;
        if (const auto ends = receiver_.frameEndsAt()) {
            waitUntil = std::max(t, microsecondsUp(*ends)); // a request still coming
        } else if (out.taken == 0 && t < deadline) {
            waitUntil = deadline; // none yet: wait for the first
        } else {
            break;
        }
        const WireIn in = wire.receive(t, waitUntil - t, kChunk);
        feed(in);
        if (in.bytes.empty()) {
            t = std::max(t, waitUntil);
        }
    }
    out.endMicroseconds = t;
    return out;
}

} // namespace panelsim::modbus
