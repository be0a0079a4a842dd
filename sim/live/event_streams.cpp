#include "sim/live/event_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "sim/live/request_gate.h"

namespace panelsim::live {
namespace {

using Clock = EventStreams::Clock;

constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\n"
                                   "Content-Type: text/event-stream\r\n"
                                   "Cache-Control: no-store\r\n"
                                   "Transfer-Encoding: chunked\r\n"
                                   "Connection: close\r\n\r\n";
constexpr std::string_view kEnd = "0\r\n\r\n";
// The kernel keeps no more than this for a page that does not read, so that such a page is
// seen to be stuck after a few states, not after megabytes of them.
constexpr int kSendBuffer = 64 * 1024;
constexpr auto kLongestWait = std::chrono::milliseconds(1000);

std::string chunk(std::string_view text) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    return size + std::string(text) + "\r\n";
}

std::shared_ptr<const std::string> frameOf(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

} // namespace

EventStreams::EventStreams(LiveState& state, Limits limits) : state_(state), limits_(limits) {}

EventStreams::~EventStreams() {
    stop();
}

void EventStreams::start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the event streams' wake-up pipe");
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    state_.setListener([this] { wake(); });
    thread_ = std::thread([this] { loop(); });
}

void EventStreams::wake() {
    const std::lock_guard lock(mutex_);
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        (void)::write(wakeWrite_, &byte, 1); // a full pipe wakes the thread as well
    }
}

void EventStreams::add(int fd) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || !thread_.joinable()) {
            ::close(fd);
            return;
        }
        arriving_.push_back(fd);
    }
    wake();
}

void EventStreams::finish(Clock::time_point giveUpAt) {
    {
        const std::lock_guard lock(mutex_);
        if (!thread_.joinable() || stopping_) {
            return;
        }
        ending_ = true;
        giveUpAt_ = giveUpAt;
    }
    wake();
    std::unique_lock lock(mutex_);
    // The thread closes what is left at giveUpAt; the margin only covers its last round.
    ended_.wait_until(lock, giveUpAt + kLongestWait,
                      [this] { return open_.load() == 0 && arriving_.empty(); });
}

void EventStreams::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    // From here on a publication calls nothing of this object.
    state_.setListener({});
    const std::lock_guard lock(mutex_);
    for (const int fd : arriving_) {
        ::close(fd);
    }
    arriving_.clear();
    for (int* fd : {&wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void EventStreams::offer(Stream& s, Frame frame, Clock::time_point now) {
    if (!s.sending) {
        s.sending = std::move(frame);
        s.sent = 0;
        s.sendingSince = now;
    } else {
        s.next = std::move(frame); // a state not yet begun gives way to the newer one
    }
}

bool EventStreams::write(Stream& s, Clock::time_point now) {
    while (s.sending) {
        const std::string& bytes = *s.sending;
        const ssize_t n =
            ::send(s.fd, bytes.data() + s.sent, bytes.size() - s.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        s.sent += static_cast<std::size_t>(n);
        if (s.sent == bytes.size()) {
            s.sending = std::move(s.next);
            s.next = nullptr;
            s.sent = 0;
            s.sendingSince = now;
            s.lastWritten = now;
        }
    }
    return true;
}

void EventStreams::close(Stream& s) {
    ::close(s.fd);
    s.fd = -1;
    --open_;
}

void EventStreams::admit(Stream s, Clock::time_point now) {
    if (streams_.size() >= limits_.maxStreams) {
        // The place of the stream that has been stuck longest, if one has been for long
        // enough; pages that keep up are never pushed out.
        const auto stuck = std::min_element(
            streams_.begin(), streams_.end(), [](const Stream& a, const Stream& b) {
                return a.sending && (!b.sending || a.sendingSince < b.sendingSince);
            });
        if (!stuck->sending || now - stuck->sendingSince < limits_.yieldAfter) {
            sendRefusal(s.fd, 503, "too many event streams open");
            ::close(s.fd);
            return;
        }
        close(*stuck);
        streams_.erase(stuck);
    }
    (void)::setsockopt(s.fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    s.lastWritten = now;
    offer(s, frameOf(std::string(kHead)), now);
    offer(s, frame_, now);
    s.version = frameVersion_;
    streams_.push_back(std::move(s));
    ++open_;
}

void EventStreams::loop() {
    const Frame keepAlive = frameOf(chunk(": still here\n\n")); // keeps proxies and timers calm
    const Frame end = frameOf(std::string(kEnd));
    Frame last; // the newest state and the end, once ending
    std::vector<pollfd> polled;
    std::vector<int> arrived;
    while (true) {
        bool ending = false;
        Clock::time_point giveUpAt;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
            arrived.swap(arriving_);
            ending = ending_;
            giveUpAt = giveUpAt_;
        }
        const auto now = Clock::now();
        const auto latest = state_.latest();
        if (!frame_ || latest->version != frameVersion_) {
            frame_ = frameOf(chunk("data: " + latest->stateJson + "\n\n"));
            frameVersion_ = latest->version;
            last = nullptr;
        }
        if (ending && !last) {
            last = frameOf(*frame_ + std::string(kEnd));
        }
        for (const int fd : arrived) {
            Stream s;
            s.fd = fd;
            admit(std::move(s), now);
        }
        arrived.clear();

        for (Stream& s : streams_) {
            if (s.ending) {
                // nothing more to give
            } else if (ending) {
                // The last state (it says the run ended) goes out before the end.
                s.ending = true;
                if (s.next || s.version != frameVersion_) {
                    s.next = nullptr;
                    offer(s, last, now);
                } else {
                    offer(s, end, now);
                }
            } else if (s.version != frameVersion_) {
                offer(s, frame_, now);
                s.version = frameVersion_;
            } else if (!s.sending && now - s.lastWritten >= limits_.keepAlive) {
                offer(s, keepAlive, now);
            }
            const bool gone = !write(s, now);
            const bool stalled = s.sending && now - s.sendingSince >= limits_.stallDeadline;
            const bool done = s.ending && !s.sending;
            if (gone || stalled || done || (ending && now >= giveUpAt)) {
                close(s);
            }
        }
        std::erase_if(streams_, [](const Stream& s) { return s.fd < 0; });
        if (ending) {
            const std::lock_guard lock(mutex_);
            ended_.notify_all();
        }

        // Sleeps until a socket can take more, a page goes, a state or a page arrives, or
        // the next keep-alive or deadline is due.
        auto soonest = now + kLongestWait;
        polled.assign(1, pollfd{wakeRead_, POLLIN, 0});
        for (const Stream& s : streams_) {
            polled.push_back(
                pollfd{s.fd, static_cast<short>(POLLIN | (s.sending ? POLLOUT : 0)), 0});
            soonest = std::min(soonest, s.sending ? s.sendingSince + limits_.stallDeadline
                                                  : s.lastWritten + limits_.keepAlive);
        }
        if (ending) {
            soonest = std::min(soonest, giveUpAt);
        }
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
        if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait, 0))) < 0 &&
            errno != EINTR) {
            break;
        }
        char drain[64];
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
        // A page sends nothing on its stream; anything it does send is dropped, and the end
        // of its side means it has gone.
        for (std::size_t i = 0; i < streams_.size(); ++i) {
            Stream& s = streams_[i];
            if ((polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char scratch[4096];
            const ssize_t n = ::recv(s.fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(s);
            }
        }
        std::erase_if(streams_, [](const Stream& s) { return s.fd < 0; });
    }
    for (Stream& s : streams_) {
        close(s);
    }
    streams_.clear();
}

} // namespace panelsim::live
