#include "sim/module/module_exchange.h"

#include <algorithm>
#include <limits>

#include "sim/module/protocol.h"

namespace panelsim {
namespace {

using Clock = std::chrono::steady_clock;

// What the rules read from a wall-clock line at a time.
constexpr std::size_t kChunk = 4096;

std::uint64_t microsecondsSince(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

std::uint64_t microsecondsUntil(Clock::time_point until) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::microseconds>(left).count());
}

bool holdsTerminator(const std::string& bytes) {
    return bytes.find(protocol::kTerminator) != std::string::npos;
}

ReceiveRequest whatIsWaiting(std::uint64_t now, std::size_t most = kChunk) {
    ReceiveRequest r;
    r.nowMicroseconds = now;
    r.maxBytes = most;
    return r;
}

ReceiveRequest reply(std::uint64_t now, std::uint64_t timeout) {
    ReceiveRequest r;
    r.nowMicroseconds = now;
    r.timeoutMicroseconds = timeout;
    r.maxBytes = protocol::kMaxReplyBytes;
    r.terminator = protocol::kTerminator;
    return r;
}

SerialExchange timedOut(std::uint64_t timeout, std::string partial = {}) {
    SerialExchange e;
    e.reply = std::move(partial);
    e.timedOut = true;
    e.elapsedMicroseconds = timeout;
    return e;
}

} // namespace

SerialExchange LineExchanger::exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                                       std::uint64_t nowMicroseconds) {
    return line_.clock() == LineClock::Virtual
               ? onBuiltInLine(request, timeoutMicroseconds, nowMicroseconds)
               : onWallClockLine(request, timeoutMicroseconds, nowMicroseconds);
}

SerialExchange LineExchanger::onBuiltInLine(std::string_view request, std::uint64_t timeout,
                                            std::uint64_t now) {
    // The panel flushes its input before each request: whatever came since the last one (a
    // late reply) is never taken for this one's answer.
    line_.receive(whatIsWaiting(now, std::numeric_limits<std::size_t>::max()));
    const SendResult sent = line_.send(request, now, timeout);
    if (sent.closed || sent.doneMicroseconds - now > timeout) {
        return timedOut(timeout); // not even the request fits
    }
    ReceiveResult got = line_.receive(reply(now, timeout));
    if (!got.complete) {
        return timedOut(timeout, std::move(got.bytes));
    }
    SerialExchange e;
    e.reply = std::move(got.bytes);
    e.elapsedMicroseconds = got.endMicroseconds - now;
    return e;
}

LineExchanger::Drain LineExchanger::dropWaiting(std::uint64_t now) {
    const auto giveUp = Clock::now() + kBusyLimit;
    while (Clock::now() < giveUp) {
        const ReceiveResult r = line_.receive(whatIsWaiting(now));
        if (r.closed) {
            return Drain::Closed;
        }
        if (r.bytes.empty()) {
            return Drain::Ready;
        }
    }
    return Drain::Busy;
}

LineExchanger::Drain LineExchanger::waitForLateReply(std::uint64_t now) {
    const auto giveUp = Clock::now() + kLateHorizon + kBusyLimit;
    auto quietUntil = timedOutAt_ + kLateHorizon;
    std::string waitedFor; // what the last wait took
    while (true) {
        bool terminator = holdsTerminator(waitedFor);
        bool some = !waitedFor.empty();
        while (true) {
            const ReceiveResult r = line_.receive(whatIsWaiting(now));
            if (r.closed) {
                return Drain::Closed;
            }
            if (r.bytes.empty()) {
                break;
            }
            some = true;
            terminator = terminator || holdsTerminator(r.bytes);
            if (Clock::now() >= giveUp) {
                return Drain::Busy;
            }
        }
        if (terminator) {
            // The late reply has come and gone; a peer answers one request at a time, so
            // nothing else is owed.
            return Drain::Ready;
        }
        const auto wallNow = Clock::now();
        if (some) {
            quietUntil = wallNow + kLateHorizon; // part of a frame: give it the time to end
        }
        if (wallNow >= giveUp) {
            return Drain::Busy;
        }
        if (wallNow >= quietUntil) {
            return Drain::Ready;
        }
        ReceiveRequest wait = whatIsWaiting(now);
        wait.timeoutMicroseconds = microsecondsUntil(std::min(quietUntil, giveUp));
        wait.firstBytes = true;
        ReceiveResult got = line_.receive(wait);
        if (got.closed) {
            return Drain::Closed;
        }
        waitedFor = std::move(got.bytes);
    }
}

void LineExchanger::markOutOfStep() {
    outOfStep_ = true;
    timedOutAt_ = Clock::now();
}

SerialExchange LineExchanger::onWallClockLine(std::string_view request, std::uint64_t timeout,
                                              std::uint64_t now) {
    // The connection first (a TCP line makes one when it has none); the time that takes
    // counts toward the time-out.
    const SendResult connected = line_.send({}, now, timeout);
    if (connected.closed) {
        return timedOut(timeout);
    }
    const std::uint64_t connecting = std::min(connected.doneMicroseconds - now, timeout);
    const std::uint64_t left = timeout - connecting;
    if (line_.connections() != connectionsSeen_) {
        connectionsSeen_ = line_.connections();
        outOfStep_ = false; // a new connection owes nothing
    }

    const auto asked = Clock::now();
    const std::uint64_t at = now + connecting;
    const Drain drained = outOfStep_ ? waitForLateReply(at) : dropWaiting(at);
    // Dropping what is waiting takes no time worth counting; waiting for a late reply or for
    // a busy peer does.
    const std::uint64_t waited =
        outOfStep_ || drained == Drain::Busy ? microsecondsSince(asked) : 0;
    if (drained != Drain::Ready) {
        // Nothing was sent; the panel sees a time-out after waiting its time-out.
        SerialExchange e = timedOut(timeout);
        e.waitedMicroseconds = waited;
        outOfStep_ = false;
        if (drained == Drain::Busy) {
            markOutOfStep();
        }
        return e;
    }

    const std::uint64_t start = at + waited;
    const SendResult sent = line_.send(request, start, left);
    SerialExchange e = timedOut(timeout);
    bool closed = sent.closed;
    if (!sent.closed && !sent.timedOut) {
        const std::uint64_t writing = std::min(sent.doneMicroseconds - start, left);
        ReceiveResult got = line_.receive(reply(start + writing, left - writing));
        closed = got.closed;
        if (got.complete) {
            e.timedOut = false;
            e.elapsedMicroseconds = std::min(timeout, connecting + (got.endMicroseconds - start));
        }
        e.reply = std::move(got.bytes);
    }
    e.waitedMicroseconds = waited;
    outOfStep_ = false;
    if (e.timedOut && !closed) {
        markOutOfStep();
    }
    return e;
}

} // namespace panelsim
