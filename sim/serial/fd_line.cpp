#include "sim/serial/fd_line.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/ioctl.h>
#include <unistd.h>

namespace panelsim {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t microsecondsSince(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

enum class Read { Some, Nothing, Closed };

// One read of at most room bytes, appended to out.
Read readSome(int fd, std::string& out, std::size_t room) {
    std::array<char, 4096> buffer{};
    const std::size_t size = std::min(room, buffer.size());
    while (true) {
        const ssize_t n = read(fd, buffer.data(), size);
        if (n > 0) {
            out.append(buffer.data(), static_cast<std::size_t>(n));
            return Read::Some;
        }
        if (n == 0) {
            return Read::Closed;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Nothing : Read::Closed;
    }
}

class DescriptorLine final : public FdLine {
  public:
    explicit DescriptorLine(FileDescriptor fd) : fd_(std::move(fd)) { setNonBlocking(fd_.get()); }
    void configure(const SerialSettings&) override {}

  protected:
    int descriptor() const override { return fd_.get(); }

  private:
    FileDescriptor fd_;
};

} // namespace

SendResult FdLine::send(std::string_view bytes, std::uint64_t nowMicroseconds,
                        std::uint64_t timeoutMicroseconds) {
    const auto start = Clock::now();
    const Deadline deadline = start + std::chrono::microseconds(timeoutMicroseconds);
    SendResult result;
    const auto done = [&] {
        return nowMicroseconds + std::min(microsecondsSince(start), timeoutMicroseconds);
    };
    if (!ready(deadline)) {
        result.closed = true;
        result.doneMicroseconds = nowMicroseconds + timeoutMicroseconds;
        return result;
    }
    if (bytes.empty()) {
        result.doneMicroseconds = done();
        return result;
    }
    beforeSend();
    switch (writeAll(descriptor(), bytes, deadline)) {
    case IoStatus::Ok:
        result.doneMicroseconds = done();
        break;
    case IoStatus::TimedOut:
        result.timedOut = true;
        result.doneMicroseconds = nowMicroseconds + timeoutMicroseconds;
        break;
    case IoStatus::Closed:
        lost();
        result.closed = true;
        result.doneMicroseconds = done();
        break;
    }
    return result;
}

ReceiveResult FdLine::receive(const ReceiveRequest& request) {
    const auto start = Clock::now();
    const Deadline deadline = start + std::chrono::microseconds(request.timeoutMicroseconds);
    ReceiveResult result;
    const auto elapsed = [&] {
        return std::min(microsecondsSince(start), request.timeoutMicroseconds);
    };
    if (!ready(deadline)) {
        // Nobody to hear from: the wait passes with nothing.
        result.closed = true;
        result.endMicroseconds = request.nowMicroseconds + request.timeoutMicroseconds;
        return result;
    }
    const int fd = descriptor();
    while (result.bytes.size() < request.maxBytes) {
        // With a terminator, one byte at a time, so that nothing after it is taken.
        const std::size_t room = request.terminator ? 1 : request.maxBytes - result.bytes.size();
        const Read r = readSome(fd, result.bytes, room);
        if (r == Read::Some) {
            result.arrivals.resize(result.bytes.size(), request.nowMicroseconds + elapsed());
            if (request.terminator && result.bytes.back() == *request.terminator) {
                result.complete = true;
                break;
            }
            continue; // with firstBytes, what else is waiting right now comes along
        }
        if (r == Read::Closed) {
            lost();
            result.closed = true;
            break;
        }
        if (request.firstBytes && !result.bytes.empty()) {
            break;
        }
        if (request.timeoutMicroseconds == 0 || !waitReadable(fd, deadline)) {
            // The time-out, or less when the wait was abandoned (a run being ended).
            result.endMicroseconds = request.nowMicroseconds + elapsed();
            return result;
        }
    }
    result.complete = result.complete || result.bytes.size() >= request.maxBytes;
    result.endMicroseconds = request.nowMicroseconds + elapsed();
    return result;
}

std::size_t FdLine::waiting(std::uint64_t) {
    const int fd = descriptor();
    int count = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<std::size_t>(count);
}

std::unique_ptr<SerialLine> makeDescriptorLine(FileDescriptor fd) {
    return std::make_unique<DescriptorLine>(std::move(fd));
}

} // namespace panelsim
