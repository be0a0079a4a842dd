#include "sim/serial/fd_io.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panelsim {
namespace {

std::atomic<bool> g_abandoned{false};

// Milliseconds to the deadline for poll(), rounded up so we never spin just before it; at most
// a tenth of a second, so that an abandoned wait ends soon whichever thread the signal hit.
int pollTimeout(Deadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 100 ? 100 : static_cast<int>(ms);
}

bool isSocket(int fd) {
    struct stat st {};
    // If fstat fails, the descriptor counts as no socket and plain write() reports the error.
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

ssize_t writeSome(int fd, std::string_view bytes) {
    // A socket whose peer vanished must not raise SIGPIPE.
    if (isSocket(fd)) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    return write(fd, bytes.data(), bytes.size());
}

bool waitFor(int fd, short events, Deadline deadline) {
    while (true) {
        if (g_abandoned.load(std::memory_order_relaxed)) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, pollTimeout(deadline));
        if (rc > 0) {
            return true; // readable, writable, or an error/hang-up the next call reports
        }
        if (rc == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            continue;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace

void abandonWaits(bool abandon) {
    g_abandoned.store(abandon, std::memory_order_relaxed);
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

bool waitReadable(int fd, Deadline deadline) {
    return waitFor(fd, POLLIN, deadline);
}

bool waitWritable(int fd, Deadline deadline) {
    return waitFor(fd, POLLOUT, deadline);
}

IoStatus writeAll(int fd, std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        const ssize_t n = writeSome(fd, bytes);
        if (n > 0) {
            // A write may take only part of the bytes; the loop continues with the rest.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) {
                return IoStatus::TimedOut;
            }
            continue;
        }
        return IoStatus::Closed;
    }
    return IoStatus::Ok;
}

} // namespace panelsim
