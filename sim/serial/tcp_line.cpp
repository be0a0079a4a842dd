// The TCP backend: the module (or a serial server) at HOST:PORT.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/serial/fd_io.h"
#include "sim/serial/serial_backends.h"

namespace panelsim {
namespace {

// Non-blocking connect bounded by the deadline; an invalid descriptor on failure.
FileDescriptor connectBefore(const std::string& host, std::uint16_t port, Deadline deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        return {};
    }
    FileDescriptor result;
    for (addrinfo* a = found; a != nullptr && !result.valid(); a = a->ai_next) {
        FileDescriptor fd(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd.valid()) {
            continue;
        }
        setNonBlocking(fd.get());
        if (connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                continue;
            }
            // The shared wait keeps poll's millisecond argument in range for any time-out
            // the guest sets, and rides out signals.
            int error = 0;
            socklen_t length = sizeof error;
            if (!waitWritable(fd.get(), deadline) ||
                getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                continue;
            }
        }
        const int one = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        result = std::move(fd);
    }
    freeaddrinfo(found);
    return result;
}

class TcpLine final : public SerialLine {
  public:
    TcpLine(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

    void configure(const SerialSettings& settings) override { validateSettings(settings); }

    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t) override {
        const auto start = std::chrono::steady_clock::now();
        const Deadline deadline = start + std::chrono::microseconds(timeoutMicroseconds);
        if (!socket_.valid()) {
            socket_ = connectBefore(host_, port_, deadline);
            if (!socket_.valid()) {
                return {{}, true, timeoutMicroseconds};
            }
        }
        discardPending(socket_.get());
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        FdExchange result =
            exchangeOnDescriptor(socket_.get(), request,
                                 left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0);
        if (result.closed) {
            socket_.reset(); // connect again next time
        }
        if (result.exchange.timedOut) {
            result.exchange.elapsedMicroseconds = timeoutMicroseconds;
        } else {
            result.exchange.elapsedMicroseconds = std::min<std::uint64_t>(
                timeoutMicroseconds,
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
        }
        return result.exchange;
    }

  private:
    std::string host_;
    std::uint16_t port_;
    FileDescriptor socket_;
};

} // namespace

std::unique_ptr<SerialLine> makeTcpLine(const std::string& host, std::uint16_t port) {
    return std::make_unique<TcpLine>(host, port);
}

} // namespace panelsim
