#include "sim/live/live_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "sim/display/frame_buffer.h"
#include "sim/live/embedded_page.h"
#include "sim/live/request_gate.h"
#include "sim/live/request_head.h"
#include "sim/live/screen_encoding.h"
#include "sim/serial/host_address.h"

namespace panelsim::live {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStreamKeepAlive = std::chrono::milliseconds(1000);
// Waits for a full socket are cut into slices this long, so that a stop is noticed.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

bool isEventStreamRequest(std::string_view request) {
    return request.starts_with("GET /api/events ") || request.starts_with("GET /api/events?");
}

// One request that the gate has read whole, for httplib to carry out; answers go straight to
// the socket. A write gives up when it is not done within the stream's patience, or when the
// server's stop says so (giveUpAt), whichever comes first.
class WholeRequestStream final : public httplib::Stream {
  public:
    WholeRequestStream(int fd, std::string_view request, std::chrono::milliseconds patience,
                       const std::atomic<Clock::time_point>& giveUpAt)
        : fd_(fd), request_(request), patience_(patience), giveUpAt_(giveUpAt) {}

    bool is_readable() const override { return read_ < request_.size(); }
    bool is_writable() const override { return waitWritable(Clock::now() + patience_); }

    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t n = std::min(size, request_.size() - read_);
        std::copy_n(request_.data() + read_, n, ptr);
        read_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        // One deadline for the whole write: a client that reads a byte now and then does not
        // hold a server thread for longer.
        const auto deadline = Clock::now() + patience_;
        std::size_t sent = 0;
        while (sent < size) {
            if (!waitWritable(deadline)) {
                return -1;
            }
            const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return -1;
            }
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(hostPortOf(address), ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(hostPortOf(address), ip, port);
        }
    }
    socket_t socket() const override { return fd_; }

  private:
    bool waitWritable(Clock::time_point deadline) const {
        while (true) {
            const auto now = Clock::now();
            const auto end = std::min(deadline, giveUpAt_.load());
            if (now >= end) {
                return false;
            }
            const auto slice = std::min<Clock::duration>(end - now, kWaitSlice);
            pollfd p{fd_, POLLOUT, 0};
            const int timeout =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
            const int ready = ::poll(&p, 1, timeout);
            if (ready > 0) {
                return (p.revents & POLLOUT) != 0;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    static void describe(const HostPort& address, std::string& ip, int& port) {
        ip = address.host;
        port = address.port;
    }

    int fd_;
    std::string_view request_;
    std::chrono::milliseconds patience_;
    const std::atomic<Clock::time_point>& giveUpAt_;
    std::size_t read_ = 0;
};

// httplib's accept loop hands every connection to this server's gate instead of giving it
// a thread of its own; the gate calls back with whole, checked requests only.
class GatedServer final : public httplib::Server {
  public:
    explicit GatedServer(const LiveServer::Limits& limits)
        : gate_(static_cast<const RequestGate::Limits&>(limits),
                [this, limits](int fd, std::string_view request, bool last) {
                    WholeRequestStream stream(fd, request,
                                              isEventStreamRequest(request)
                                                  ? limits.streamWriteDeadline
                                                  : limits.writeDeadline,
                                              giveUpAt_);
                    bool closed = false;
                    const bool ok = process_request(stream, last, closed, [](httplib::Request&) {});
                    return ok && !closed;
                }) {}

    void startGate() { gate_.start(); }
    void stopGate() { gate_.stop(); }
    // From then on every write that waits for the client gives up at that moment.
    void giveUpWritesAt(Clock::time_point moment) { giveUpAt_ = moment; }

  private:
    bool process_and_close_socket(socket_t sock) override {
        gate_.add(sock);
        return true;
    }

    std::atomic<Clock::time_point> giveUpAt_{Clock::time_point::max()};
    RequestGate gate_;
};

// Runs each accepted connection's hand-over at once, on the accept thread: it only queues
// the socket with the gate.
class HandOver final : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

void reply(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The host part of a Host header: "127.0.0.1:8080" -> "127.0.0.1", "[::1]:80" -> "::1".
std::string_view hostOfHeader(std::string_view header) {
    if (header.starts_with('[')) {
        const auto close = header.find(']');
        return close == std::string_view::npos ? header : header.substr(1, close - 1);
    }
    const auto colon = header.find(':');
    return colon == std::string_view::npos ? header : header.substr(0, colon);
}

} // namespace

LiveServer::LiveServer(LiveState& state, Sink sink, Limits limits)
    : state_(state), sink_(std::move(sink)), limits_(limits),
      server_(std::make_unique<GatedServer>(limits)) {}

LiveServer::~LiveServer() {
    stop();
}

std::string LiveServer::url() const {
    return "http://" + hostPortText(host_, port_) + "/";
}

bool LiveServer::start(const std::string& host, int port, std::string& error) {
    // A page that goes away mid-write must cost an error return, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (port < 0 || port > 65535) {
        error = "port " + std::to_string(port) + " is out of range";
        return false;
    }
    host_ = host;
    loopback_ = isLoopbackHost(host);
    server_->new_task_queue = [] { return new HandOver; };
    server_->set_payload_max_length(kMaxRequestBodyBytes);
    // What the answers' Keep-Alive header tells the client: the gate's own limits.
    server_->set_keep_alive_max_count(static_cast<std::size_t>(limits_.requestsPerConnection));
    server_->set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits_.requestDeadline).count());
    // Address reuse lets a restarted panelsim take its port back at once; port sharing
    // (httplib's default) would let a second one listen on the same port unnoticed.
    server_->set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    addRoutes();
    const std::string bindHost = host == "localhost" ? "127.0.0.1" : host;
    if (host.find(':') != std::string::npos) {
        server_->set_address_family(AF_INET6);
    }
    if (port == 0) {
        port_ = server_->bind_to_any_port(bindHost);
        if (port_ <= 0) {
            error = "cannot listen on " + host +
                    " (no free port, or not an address of this "
                    "machine)";
            return false;
        }
    } else {
        if (!server_->bind_to_port(bindHost, port)) {
            error = "cannot listen on " + host + ":" + std::to_string(port) +
                    " (in use, or not an address of this machine)";
            return false;
        }
        port_ = port;
    }
    static_cast<GatedServer&>(*server_).startGate();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() that came before the accept loop runs would be lost and the join would hang.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void LiveServer::stop() {
    // Streams wait on the state; closing it lets them end so the server threads can join.
    state_.close();
    // Each open stream still sends the last state (it says the run ended) before it ends;
    // stopping the server at once could cut that write off. A page that is behind gets the
    // grace to read on; then whatever still waits for a client gives up.
    const auto deadline = Clock::now() + limits_.lastStateGrace;
    auto& gated = static_cast<GatedServer&>(*server_);
    gated.giveUpWritesAt(deadline);
    while (streams_.load() > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
    gated.stopGate();
}

void LiveServer::addRoutes() {
    httplib::Server& s = *server_;

    // Pages from another site could reach a loopback server through a name that resolves
    // to 127.0.0.1; a Host header that is not a loopback name gives them away.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (loopback_ && !isLoopbackHost(hostOfHeader(req.get_header_value("Host")))) {
            reply(res, 403, "this server answers loopback addresses only");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Errors that httplib detects itself (unknown path, oversized body) get a one-line text;
    // an oversized body is a bad request like any other malformed one.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 413) {
            reply(res, 400, "body too large (at most " + std::to_string(kMaxBodyBytes) + " bytes)");
        } else if (res.status == 404) {
            reply(res, 404, "not found");
        } else if (res.body.empty()) {
            reply(res, res.status, res.status == 400 ? "bad request" : "request failed");
        }
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                               std::exception_ptr) { reply(res, 500, "internal error"); });

    s.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(state_.latest()->stateJson, "application/json");
    });

    s.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        if (streams_.fetch_add(1) >= kMaxStreams) {
            streams_.fetch_sub(1);
            reply(res, 503, "too many event streams open");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        auto seen = std::make_shared<std::uint64_t>(0);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seen](std::size_t, httplib::DataSink& sink) {
                const auto snapshot = state_.waitNewer(*seen, kStreamKeepAlive);
                std::string message;
                if (snapshot->version > *seen) {
                    // The last state goes out even when closing: it says the run ended.
                    *seen = snapshot->version;
                    message = "data: " + snapshot->stateJson + "\n\n";
                } else if (state_.closed()) {
                    return false;
                } else {
                    message = ": still here\n\n"; // a comment keeps proxies and timers calm
                }
                // A page that went away makes the write fail; that ends this stream only.
                return sink.write(message.data(), message.size());
            },
            [this](bool) { streams_.fetch_sub(1); });
    });

    s.Get("/api/screen", [this](const httplib::Request&, httplib::Response& res) {
        const auto snapshot = state_.latest();
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Screen-Version", std::to_string(snapshot->screenVersion));
        res.set_content(snapshot->screen ? screenRgba(*snapshot->screen) : std::string{},
                        "application/octet-stream");
    });

    s.Get("/api/flash", [this](const httplib::Request&, httplib::Response& res) {
        const auto snapshot = state_.latest();
        res.set_header("Cache-Control", "no-store");
        res.set_content(snapshot->flash
                            ? std::string(snapshot->flash->begin(), snapshot->flash->end())
                            : std::string{},
                        "application/octet-stream");
    });

    s.Get("/recording", [this](const httplib::Request&, httplib::Response& res) {
        if (recording_.empty()) {
            reply(res, 404, "not recording (start panelsim with --record FILE)");
            return;
        }
        std::ifstream in(recording_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", "attachment; filename=\"panel-recording.jsonl\"");
        res.set_content(text.str(), "application/x-ndjson");
    });

    s.Get("/screen.png", [this](const httplib::Request&, httplib::Response& res) {
        const auto snapshot = state_.latest();
        const std::string png = snapshot->screen ? encodePng(*snapshot->screen, FrameBuffer::kWidth,
                                                             FrameBuffer::kHeight)
                                                 : std::string{};
        if (png.empty()) {
            reply(res, 503, "no screen yet");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", "attachment; filename=\"panel-screen.png\"");
        res.set_content(png, "image/png");
    });

    // Every control request passes the same gate: a JSON content type, then its own checks.
    const auto control = [this](ParsedRequest (*parse)(const httplib::Request&)) {
        return [this, parse](const httplib::Request& req, httplib::Response& res) {
            // A JSON content type also keeps other sites' forms out: browsers send those
            // only after a preflight, which this server never grants.
            if (!req.get_header_value("Content-Type").starts_with("application/json")) {
                reply(res, 400, "Content-Type must be application/json");
                return;
            }
            const ParsedRequest parsed = parse(req);
            if (!parsed.request) {
                reply(res, 400, parsed.error);
                return;
            }
            const std::string refused = sink_(*parsed.request);
            if (!refused.empty()) {
                reply(res, 409, refused);
                return;
            }
            reply(res, 200, "ok");
        };
    };
    s.Post("/api/touch", control([](const httplib::Request& req) { return parseTouch(req.body); }));
    s.Post("/api/channel",
           control([](const httplib::Request& req) { return parseChannel(req.body); }));
    s.Post("/api/fault", control([](const httplib::Request& req) { return parseFault(req.body); }));
    s.Post(R"(/api/clock/([a-z-]+))", control([](const httplib::Request& req) {
               // The action is in the path; the body is not read but must still be small.
               if (req.body.size() > kMaxBodyBytes) {
                   return ParsedRequest{std::nullopt, "body too large"};
               }
               return parseClock(req.matches[1].str());
           }));

    // The page itself: only the embedded files, looked up by exact path. Nothing in a
    // request ever becomes a file name.
    s.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        const EmbeddedFile* file = findEmbeddedFile(req.path);
        if (file == nullptr) {
            reply(res, 404, "not found");
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::string(file->bytes), std::string(file->contentType));
    });
}

} // namespace panelsim::live
