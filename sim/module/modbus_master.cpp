#include "sim/module/modbus_master.h"

#include <algorithm>
#include <variant>

namespace panelsim::modbus {
namespace {

// What one wait takes: more than the longest frame, so a wait never splits the bound.
constexpr std::size_t kChunk = 2 * kMaxFrameBytes;

std::uint64_t microsecondsUp(std::uint64_t ns) {
    return (ns + 999) / 1000;
}

} // namespace

void ModbusMaster::configure(std::uint32_t baud, unsigned bitsPerCharacter) {
    baud_ = baud;
    bits_ = bitsPerCharacter;
    receiver_.setTiming(RtuTiming::forLine(baud_, bits_, silence_));
}

void ModbusMaster::setSilentInterval(std::uint32_t microseconds) {
    silence_ = microseconds;
    receiver_.setTiming(RtuTiming::forLine(baud_, bits_, silence_));
}

std::uint64_t ModbusMaster::silenceMicroseconds() const {
    return microsecondsUp(receiver_.timing().silenceNs);
}

void ModbusMaster::drop(const ReceivedFrame& frame, std::string* why) {
    ++counters_.dropped;
    const auto decoded = frame.decode();
    if (const auto* error = std::get_if<FrameError>(&decoded)) {
        if (*error == FrameError::BadCrc) {
            ++counters_.crcErrors;
        }
        *why = "a frame " + std::string(frameErrorName(*error)) + " was dropped";
    }
}

MasterResult ModbusMaster::transact(ModbusWire& wire, std::uint8_t slave, const Request& request,
                                    std::uint64_t timeout, std::uint64_t now) {
    MasterResult result;
    if (const auto refused = checkRequest(request)) {
        result.status = kBadArgument;
        result.why = *refused;
        result.endMicroseconds = now;
        return result;
    }
    const auto failAt = [&](std::int32_t status, std::uint64_t end, std::string why) {
        result.status = status;
        result.endMicroseconds = end;
        result.why = std::move(why);
        if (status == kTimeout) {
            ++counters_.timeouts;
        }
        return result;
    };

    // Whatever waits (a late reply to an earlier request, noise) is no answer to this one;
    // the request goes out after a silence, however long the line keeps talking before it.
    receiver_.clear();
    std::uint64_t t = now;
    const std::uint64_t giveUp = now + timeout;
    // A peer that never stops talking holds the call no longer than its time-out.
    const auto dropWaiting = [&] {
        for (WireIn in = wire.receive(t, 0, kChunk); !in.bytes.empty() && t < giveUp;
             in = wire.receive(t, 0, kChunk)) {
            quietFrom_ = std::max(quietFrom_.value_or(0), in.arrivals.back());
            t = std::max({t, in.endMicroseconds, in.arrivals.back()});
        }
    };
    dropWaiting();
    std::uint64_t start = quietFrom_ ? std::max(t, *quietFrom_ + silenceMicroseconds()) : t;
    while (t < start || t >= giveUp) {
        if (t >= giveUp) {
            return failAt(kTimeout, giveUp, "the line never fell silent for the request");
        }
        const WireIn in = wire.receive(t, start - t, kChunk);
        if (in.bytes.empty()) {
            t = std::max(in.endMicroseconds, start);
            break;
        }
        quietFrom_ = std::max(quietFrom_.value_or(0), in.arrivals.back());
        t = std::max(t, in.endMicroseconds);
        dropWaiting();
        start = std::max(t, *quietFrom_ + silenceMicroseconds());
    }
    start = std::max(start, t);

    const std::string frame = encodeFrame(slave, encodeRequest(request));
    bool closed = false;
    const std::uint64_t done = wire.send(frame, start, timeout, &closed);
    result.request = frame;
    ++counters_.requests;
    if (closed) {
        return failAt(kTimeout, start + timeout, "the peer is gone");
    }
    quietFrom_ = done;
    if (slave == kBroadcast) {
        result.status = kOk;
        result.endMicroseconds = done + kTurnaroundMicroseconds;
        return result;
    }

    // The reply must begin within the time-out; one that has begun is waited for to its
    // silence, but never longer than the longest frame takes.
    const std::uint64_t deadline = done + timeout;
    const std::uint64_t longest =
        deadline + microsecondsUp(receiver_.timing().characterNs * (kMaxFrameBytes + 1) +
                                  receiver_.timing().silenceNs);
    std::string why;
    t = done;
    while (true) {
        std::uint64_t waitUntil = deadline;
        if (const auto ends = receiver_.frameEndsAt()) {
            waitUntil = std::max(t, microsecondsUp(*ends));
        }
        if (!receiver_.receiving() && t >= deadline) {
            break;
        }
        if (t >= longest) {
            return failAt(kTimeout, t, "a reply still coming past the time-out");
        }
        const WireIn came = wire.receive(t, waitUntil - t, kChunk);
        for (std::size_t i = 0; i < came.bytes.size(); ++i) {
            receiver_.byteIn(came.bytes[i], came.arrivals[i] * 1000);
            quietFrom_ = std::max(quietFrom_.value_or(0), came.arrivals[i]);
        }
        t = std::max(t, came.endMicroseconds);
        if (came.bytes.empty() && t < waitUntil) {
            t = waitUntil; // a line on virtual time: the wait took what was asked
        }
        while (const auto got = receiver_.takeFrame(t * 1000)) {
            const auto decoded = got->decode();
            const auto* f = std::get_if<Frame>(&decoded);
            if (f == nullptr) {
                drop(*got, &why);
                continue;
            }
            if (f->address != slave) {
                drop(*got, &why);
                why = "a frame from slave " + std::to_string(f->address) + " was dropped";
                continue;
            }
            std::string notReply;
            const auto reply = parseReply(request, f->pdu, &notReply);
            if (!reply) {
                drop(*got, &why);
                why = "a frame was dropped: " + notReply;
                continue;
            }
            ++counters_.replies;
            result.reply = got->bytes;
            result.endMicroseconds = std::max(t, microsecondsUp(got->endNs));
            if (reply->exception != 0) {
                ++counters_.exceptions;
                result.status = reply->exception;
                result.why = "the slave answered " + exceptionName(reply->exception);
            } else {
                result.status = kOk;
                result.values = reply->values;
            }
            return result;
        }
        if (came.closed && came.bytes.empty()) {
            return failAt(kTimeout, deadline, "the peer is gone");
        }
    }
    if (!why.empty()) {
        result.status = kBadReply;
        result.endMicroseconds = std::max(t, deadline);
        result.why = why;
        return result;
    }
    return failAt(kTimeout, std::max(t, deadline), "no reply within the time-out");
}

} // namespace panelsim::modbus
