#include "sim/serial/line_sync.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <unistd.h>

namespace panelsim {
namespace {

using Clock = std::chrono::steady_clock;

enum class Chunk { Some, Nothing, Closed };

// Reads one chunk of whatever is waiting; sawTerminator tells whether it held a CR.
Chunk readChunk(int fd, bool& sawTerminator) {
    std::array<char, 4096> buffer{};
    while (true) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            const auto end = buffer.begin() + n;
            sawTerminator = sawTerminator || std::find(buffer.begin(), end, '\r') != end;
            return Chunk::Some;
        }
        if (n == 0) {
            return Chunk::Closed;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? Chunk::Nothing : Chunk::Closed;
    }
}

std::uint64_t microsecondsSince(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

} // namespace

LineSync::Drain LineSync::dropWaiting(int fd) const {
    const Deadline giveUp = Clock::now() + kBusyLimit;
    bool terminator = false;
    while (Clock::now() < giveUp) {
        switch (readChunk(fd, terminator)) {
        case Chunk::Nothing:
            return Drain::Ready;
        case Chunk::Closed:
            return Drain::Closed;
        case Chunk::Some:
            break;
        }
    }
    return Drain::Busy;
}

LineSync::Drain LineSync::waitForLateReply(int fd) const {
    const Deadline giveUp = Clock::now() + kLateHorizon + kBusyLimit;
    Deadline quietUntil = timedOutAt_ + kLateHorizon;
    while (true) {
        bool terminator = false;
        bool some = false;
        for (Chunk c; (c = readChunk(fd, terminator)) != Chunk::Nothing;) {
            if (c == Chunk::Closed) {
                return Drain::Closed;
            }
            some = true;
            if (Clock::now() >= giveUp) {
                return Drain::Busy;
            }
        }
        if (terminator) {
            // The late reply has come and gone; a peer answers one request at a time, so
            // nothing else is owed.
            return Drain::Ready;
        }
        const auto now = Clock::now();
        if (some) {
            quietUntil = now + kLateHorizon; // part of a frame: give it the time to end
        }
        if (now >= giveUp) {
            return Drain::Busy;
        }
        if (now >= quietUntil) {
            return Drain::Ready;
        }
        waitReadable(fd, std::min(quietUntil, giveUp));
    }
}

void LineSync::markOutOfStep() {
    outOfStep_ = true;
    timedOutAt_ = Clock::now();
}

FdExchange LineSync::exchange(int fd, std::string_view request, std::uint64_t timeoutMicroseconds) {
    const auto asked = Clock::now();
    const Drain drained = outOfStep_ ? waitForLateReply(fd) : dropWaiting(fd);
    // Dropping what is waiting takes no time worth counting; waiting for a late reply or for
    // a busy peer does.
    const std::uint64_t waited =
        outOfStep_ || drained == Drain::Busy ? microsecondsSince(asked) : 0;
    FdExchange result;
    if (drained != Drain::Ready) {
        // Nothing was sent; the panel sees a time-out after waiting its time-out.
        result.exchange.timedOut = true;
        result.exchange.elapsedMicroseconds = timeoutMicroseconds;
        result.exchange.waitedMicroseconds = waited;
        result.closed = drained == Drain::Closed;
        outOfStep_ = false;
        if (drained == Drain::Busy) {
            markOutOfStep();
        }
        return result;
    }
    result = exchangeOnDescriptor(fd, request, timeoutMicroseconds);
    result.exchange.waitedMicroseconds = waited;
    outOfStep_ = false;
    if (result.exchange.timedOut && !result.closed) {
        markOutOfStep();
    }
    return result;
}

} // namespace panelsim
