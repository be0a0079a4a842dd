// The TCP backend: the module (or a serial server) at HOST:PORT.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/serial/fd_line.h"
#include "sim/serial/serial_backends.h"

namespace panelsim {
namespace {

// Non-blocking connect bounded by the deadline; an invalid descriptor on failure, with why.
FileDescriptor connectBefore(const std::string& host, std::uint16_t port, Deadline deadline,
                             std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        why = gai_strerror(rc);
        return {};
    }
    FileDescriptor result;
    why = "no address to connect to";
    for (addrinfo* a = found; a != nullptr && !result.valid(); a = a->ai_next) {
        FileDescriptor fd(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd.valid()) {
            why = std::strerror(errno);
            continue;
        }
        setNonBlocking(fd.get());
        if (connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                why = std::strerror(errno);
                continue;
            }
            // The shared wait keeps poll's millisecond argument in range for any time-out
            // the guest sets, and rides out signals.
            if (!waitWritable(fd.get(), deadline)) {
                why = "no answer within the time-out";
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                why = std::strerror(error != 0 ? error : errno);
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

std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

class TcpLine final : public FdLine {
  public:
    TcpLine(std::string host, std::uint16_t port, LineNotice notice)
        : host_(std::move(host)), port_(port), notice_(std::move(notice)) {}

    void configure(const SerialSettings& settings) override { validateSettings(settings); }
    std::uint64_t connections() const override { return connections_; }

  protected:
    int descriptor() const override { return socket_.get(); }

    // Connects when there is no connection; says once why the peer cannot be reached, and
    // stays quiet while it still cannot.
    bool ready(Deadline deadline) override {
        if (socket_.valid()) {
            return true;
        }
        std::string why;
        socket_ = connectBefore(host_, port_, deadline, why);
        if (!socket_.valid()) {
            if (!unreachableSaid_ && notice_) {
                notice_("tcp " + host_ + ":" + std::to_string(port_) + ": " + lowerFirst(why) +
                        "; trying again at each request");
            }
            unreachableSaid_ = true;
            return false;
        }
        unreachableSaid_ = false;
        ++connections_;
        return true;
    }

    void lost() override { socket_.reset(); } // connect again next time

  private:
    std::string host_;
    std::uint16_t port_;
    LineNotice notice_;
    FileDescriptor socket_;
    std::uint64_t connections_ = 0;
    bool unreachableSaid_ = false;
};

} // namespace

std::unique_ptr<SerialLine> makeTcpLine(const std::string& host, std::uint16_t port,
                                        LineNotice notice) {
    return std::make_unique<TcpLine>(host, port, std::move(notice));
}

} // namespace panelsim
