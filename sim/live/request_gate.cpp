#include "sim/live/request_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <httplib.h>

#include "sim/live/request_head.h"

namespace panelsim::live {

class RequestGate::Workers : public httplib::ThreadPool {
  public:
    using ThreadPool::ThreadPool;
};

namespace {

using Clock = std::chrono::steady_clock;

const char* statusText(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 408:
        return "Request Timeout";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

} // namespace

std::string plainAnswer(int status, std::string_view reason) {
    const std::string body = std::string(reason) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void sendRefusal(int fd, int status, std::string_view reason) {
    const std::string answer = plainAnswer(status, reason);
    // A client that does not read loses the answer; nothing waits for it.
    (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

RequestGate::RequestGate(Limits limits, Serve serve) : limits_(limits), serve_(std::move(serve)) {}

RequestGate::~RequestGate() {
    stop();
}

void RequestGate::start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the live view's wake-up pipe");
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    workers_ = std::make_unique<Workers>(limits_.workers);
    reader_ = std::thread([this] { loop(); });
}

void RequestGate::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        wake();
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (workers_) {
        workers_->shutdown();
    }
    const std::lock_guard lock(mutex_);
    for (const Connection& c : arriving_) {
        ::close(c.fd);
    }
    arriving_.clear();
    for (int* fd : {&wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void RequestGate::add(int fd) {
    Connection c;
    c.fd = fd;
    c.deadline = Clock::now() + limits_.requestDeadline;
    hand(std::move(c));
}

void RequestGate::hand(Connection connection) {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
        ::close(connection.fd);
        return;
    }
    arriving_.push_back(std::move(connection));
    wake();
}

// Called with the mutex held, so that the pipe is never written after stop() closed it.
void RequestGate::wake() {
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        (void)::write(wakeWrite_, &byte, 1); // a full pipe wakes the reader as well
    }
}

bool RequestGate::examine(Connection& c) {
    if (c.writing()) {
        return write(c);
    }
    const HeadScan scan = scanRequestHead(c.received);
    if (scan.verdict == HeadScan::Verdict::Bad) {
        sendRefusal(c.fd, 400, scan.error);
        ::close(c.fd);
        return false;
    }
    if (scan.verdict == HeadScan::Verdict::Incomplete ||
        c.received.size() < scan.headBytes + scan.bodyBytes) {
        return true;
    }
    // The rest, if any, is the start of the next request on this connection.
    auto job = std::make_shared<Connection>(std::move(c));
    const std::size_t length = scan.headBytes + scan.bodyBytes;
    workers_->enqueue([this, job, length] {
        Connection back;
        back.fd = job->fd;
        back.received = job->received.substr(length);
        job->received.resize(length);
        back.served = job->served + 1;
        const bool last = back.served >= limits_.requestsPerConnection;
        Served served = serve_(job->fd, job->received, last);
        if (served.then == Served::Then::TakenOver) {
            return;
        }
        back.closeAfter = last || served.then == Served::Then::Close;
        if (served.answer.empty() && back.closeAfter) {
            ::close(back.fd);
            return;
        }
        back.answer = std::move(served.answer);
        back.deadline =
            Clock::now() + (back.writing() ? limits_.writeDeadline : limits_.requestDeadline);
        hand(std::move(back));
    });
    return false;
}

bool RequestGate::write(Connection& c) {
    while (c.sent < c.answer.size()) {
        const ssize_t n = ::send(c.fd, c.answer.data() + c.sent, c.answer.size() - c.sent,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true; // the client takes the rest later
        } else {
            ::close(c.fd);
            return false;
        }
    }
    if (c.closeAfter) {
        ::close(c.fd);
        return false;
    }
    // Written: the connection waits for its next request, which may be here already.
    c.answer.clear();
    c.sent = 0;
    c.deadline = Clock::now() + limits_.requestDeadline;
    return examine(c);
}

void RequestGate::closeOldest() {
    const auto byDeadline = [](const Connection& a, const Connection& b) {
        return a.deadline < b.deadline;
    };
    while (waiting_.size() > limits_.maxWaiting) {
        const auto oldest = std::min_element(waiting_.begin(), waiting_.end(), byDeadline);
        ::close(oldest->fd);
        waiting_.erase(oldest);
    }
    while (true) {
        std::size_t unsent = 0;
        std::size_t writing = 0;
        auto oldest = waiting_.end();
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (it->writing()) {
                unsent += it->answer.size() - it->sent;
                ++writing;
                oldest = oldest == waiting_.end() || byDeadline(*it, *oldest) ? it : oldest;
            }
        }
        if (unsent <= limits_.maxAnswerBytes || writing < 2) {
            return;
        }
        ::close(oldest->fd);
        waiting_.erase(oldest);
    }
}

void RequestGate::loop() {
    std::vector<pollfd> polled;
    while (true) {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
            for (Connection& c : arriving_) {
                waiting_.push_back(std::move(c));
            }
            arriving_.clear();
        }
        // A connection back from a worker holds an answer to write, and maybe its next
        // request already.
        std::erase_if(waiting_, [this](Connection& c) { return !examine(c); });
        closeOldest();

        polled.assign(1, pollfd{wakeRead_, POLLIN, 0});
        auto soonest = Clock::now() + std::chrono::seconds(1);
        for (const Connection& c : waiting_) {
            polled.push_back(pollfd{c.fd, static_cast<short>(c.writing() ? POLLOUT : POLLIN), 0});
            soonest = std::min(soonest, c.deadline);
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
        const int ready =
            ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait, 0) + 1));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        char drain[64];
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }

        const auto now = Clock::now();
        std::vector<Connection> still;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            Connection& c = waiting_[i];
            bool open = true;
            if (c.writing()) {
                open = (polled[i + 1].revents & (POLLOUT | POLLHUP | POLLERR)) == 0 || write(c);
            } else if ((polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    c.received.append(buffer, static_cast<std::size_t>(n));
                    open = examine(c);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ::close(c.fd); // the client went away
                    open = false;
                }
            }
            if (open && now >= c.deadline) {
                // An idle connection kept open by a browser just closes, and so does one whose
                // client does not take its answer; a started request is told why.
                if (!c.writing() && !c.received.empty()) {
                    sendRefusal(c.fd, 408, "the request did not arrive in time");
                }
                ::close(c.fd);
                open = false;
            }
            if (open) {
                still.push_back(std::move(c));
            }
        }
        waiting_ = std::move(still);
    }
    for (const Connection& c : waiting_) {
        ::close(c.fd);
    }
    waiting_.clear();
}

} // namespace panelsim::live
