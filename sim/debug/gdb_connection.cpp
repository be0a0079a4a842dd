/*
 * Wraps the listening socket and the client's socket in two owners of a file descriptor, with -1
 * standing for closed. A client leaves accept by move, so one object at a time owns its descriptor
 * and closes it. Waits to read or accept end early on a signal and look like "nothing yet", which
 * lets the caller's loop check its own reasons to stop. A read or write that finds the client gone
 * closes the connection itself, and later calls then report it as gone.
 */
#include "sim/debug/gdb_connection.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/serial/host_address.h"

namespace panelsim::gdb {
namespace {

// A write waits in slices this long, asking between them whether to give up.
constexpr int kWriteSliceMs = 50;

// An interrupted wait is repeated only for a plain look (timeout 0); a longer one returns false,
// so that a signal gets the caller out early. A hang-up or socket error counts as readable too:
// the recv that follows tells which it is.
bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR && timeoutMs == 0);
    return n > 0;
}

} // namespace

Connection::~Connection() {
    close();
}

Connection::Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int Connection::read(std::span<std::uint8_t> buffer, int timeoutMs) {
    if (fd_ < 0) {
        return -1;
    }
    if (!waitReadable(fd_, timeoutMs)) {
        return 0;
    }
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return 0;
    }
    // Zero bytes means the client has closed its end. The buffer must not be empty, since recv
    // would give 0 for that as well.
    if (n <= 0) {
        close();
        return -1;
    }
    return static_cast<int>(n);
}

bool Connection::write(std::string_view bytes, const std::function<bool()>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + kWriteDeadline;
    while (fd_ >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end
        // the process; MSG_DONTWAIT keeps a full send buffer from blocking past the deadline.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Reached only when nothing could be sent, so bytes the socket takes at once go out even
        // if stop() is already true. With a full buffer, stop() is asked about once per slice.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
            std::chrono::steady_clock::now() >= deadline || (stop && stop())) {
            close();
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, kWriteSliceMs);
    }
    return fd_ >= 0;
}

void Connection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Listener::~Listener() {
    close();
}

bool Listener::listen(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    error = "cannot listen on " + host + ":" + service;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        // Lets a new run bind the same port while old connections on it are still in TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
            error += std::string(": ") + std::strerror(errno);
            ::close(fd);
            continue;
        }
        // The socket is asked for its address because port 0 leaves the choice to the system.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        const HostPort shown = hostPortOf(bound);
        address_ = hostPortText(shown.host, shown.port);
        fd_ = fd;
        break;
    }
    freeaddrinfo(found);
    if (fd_ < 0) {
        return false;
    }
    error.clear();
    return true;
}

Connection Listener::accept(int timeoutMs) {
    if (fd_ < 0 || !waitReadable(fd_, timeoutMs)) {
        return Connection{};
    }
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return Connection{};
    }
    const int one = 1;
    // Replies are small and each waits for the next request: send them at once.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Connection{fd};
}

void Listener::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace panelsim::gdb
