#include "sim/live/live_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "sim/base/input_error.h"
#include "sim/base/input_file.h"
#include "sim/display/frame_buffer.h"
#include "sim/live/embedded_page.h"
#include "sim/live/request_gate.h"
#include "sim/live/request_head.h"
#include "sim/live/request_source.h"
#include "sim/live/screen_encoding.h"
#include "sim/serial/host_address.h"
#include "sim/simulation/recording.h"

namespace panelsim::live {
namespace {

bool isEventStreamRequest(std::string_view request) {
    return request.starts_with("GET /api/events ") || request.starts_with("GET /api/events?");
}

// One request that the gate has read whole, for httplib to carry out; the answer is made in
// memory, and the gate writes it as the client takes it, so that no worker waits on a client.
class BufferedExchange final : public httplib::Stream {
  public:
    BufferedExchange(int fd, std::string_view request) : fd_(fd), request_(request) {}

    bool is_readable() const override { return read_ < request_.size(); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t n = std::min(size, request_.size() - read_);
        std::copy_n(request_.data() + read_, n, ptr);
        read_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        answer_.append(ptr, size);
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

    std::string takeAnswer() { return std::move(answer_); }

  private:
    static void describe(const HostPort& address, std::string& ip, int& port) {
        ip = address.host;
        port = address.port;
    }

    int fd_;
    std::string_view request_;
    std::size_t read_ = 0;
    std::string answer_;
};

// httplib's accept loop hands every connection to this server's gate instead of giving it
// a thread of its own; the gate calls back with whole, checked requests only. Event streams
// are not httplib's: they go to the stream taker.
class GatedServer final : public httplib::Server {
  public:
    using StreamTaker = std::function<RequestGate::Served(int fd, std::string_view request)>;

    GatedServer(const LiveServer::Limits& limits, StreamTaker takeStream)
        : gate_(static_cast<const RequestGate::Limits&>(limits),
                [this, takeStream = std::move(takeStream)](int fd, std::string_view request,
                                                           bool last) {
                    if (isEventStreamRequest(request)) {
                        return takeStream(fd, request);
                    }
                    BufferedExchange exchange(fd, request);
                    bool closed = false;
                    const bool ok =
                        process_request(exchange, last, closed, [](httplib::Request&) {});
                    using Then = RequestGate::Served::Then;
                    return RequestGate::Served{exchange.takeAnswer(),
                                               ok && !closed ? Then::KeepOpen : Then::Close};
                }) {}

    void startGate() { gate_.start(); }
    void stopGate() { gate_.stop(); }

  private:
    bool process_and_close_socket(socket_t sock) override {
        gate_.add(sock);
        return true;
    }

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

// The Host and Origin values of a request httplib has parsed (names match in any case).
SourceHeaders sourceOf(const httplib::Request& req) {
    SourceHeaders headers;
    for (const auto& [name, list] :
         {std::pair{"Host", &headers.host}, std::pair{"Origin", &headers.origin}}) {
        const auto range = req.headers.equal_range(name);
        for (auto it = range.first; it != range.second; ++it) {
            list->push_back(it->second);
        }
    }
    return headers;
}

} // namespace

namespace {

EventStreams::Limits streamLimits(const LiveServer::Limits& limits) {
    EventStreams::Limits out;
    out.maxStreams = limits.maxStreams;
    out.yieldAfter = limits.streamYieldAfter;
    out.stallDeadline = limits.streamWriteDeadline;
    return out;
}

} // namespace

LiveServer::LiveServer(LiveState& state, Sink sink, Limits limits)
    : state_(state), sink_(std::move(sink)), limits_(limits), streams_(state, streamLimits(limits)),
      server_(std::make_unique<GatedServer>(
          limits, [this](int fd, std::string_view request) { return takeStream(fd, request); })) {}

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
    // A loopback name (localhost in any case) binds to 127.0.0.1, without asking a resolver.
    const bool named = loopback_ && host.find_first_not_of("0123456789.:") != std::string::npos;
    const std::string bindHost = named ? "127.0.0.1" : host;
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
    streams_.start();
    static_cast<GatedServer&>(*server_).startGate();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() that came before the accept loop runs would be lost and the join would hang.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void LiveServer::stop() {
    // Each open stream still sends the last state (it says the run ended) before it ends. A
    // page that is behind gets the grace to read on; then its stream is closed.
    streams_.finish(std::chrono::steady_clock::now() + limits_.lastStateGrace);
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
    static_cast<GatedServer&>(*server_).stopGate();
    streams_.stop();
}

RequestGate::Served LiveServer::takeStream(int fd, std::string_view request) {
    const SourceVerdict verdict = checkSource(
        {headerValues(request, "Host"), headerValues(request, "Origin")}, loopback_, false);
    if (verdict.status != 0) {
        return {plainAnswer(verdict.status, verdict.reason), RequestGate::Served::Then::Close};
    }
    streams_.add(fd);
    return {{}, RequestGate::Served::Then::TakenOver};
}

void LiveServer::addRoutes() {
    httplib::Server& s = *server_;

    // Host and Origin say whether a page of another site is asking (request_source.h).
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const bool changesState = req.method != "GET" && req.method != "HEAD";
        const SourceVerdict verdict = checkSource(sourceOf(req), loopback_, changesState);
        if (verdict.status != 0) {
            reply(res, verdict.status, verdict.reason);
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
        // Read back only from a regular file: from a FIFO it would take the reader's lines
        // and wait for ever, from a device never end.
        std::string text;
        try {
            text = readInputFile(recording_, kMaxRecordingBytes);
        } catch (const InputError& e) {
            reply(res, 409, std::string("the recording cannot be read back: ") + e.what());
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", "attachment; filename=\"panel-recording.jsonl\"");
        res.set_content(text, "application/x-ndjson");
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
    const auto control = [this](std::function<ParsedRequest(const httplib::Request&)> parse) {
        return [this, parse](const httplib::Request& req, httplib::Response& res) {
            // A JSON content type also keeps other sites' forms out: browsers send those
            // only after a preflight, which this server never grants.
            if (req.get_header_value_count("Content-Type") != 1 ||
                !isJsonContentType(req.get_header_value("Content-Type"))) {
                reply(res, 400, "Content-Type must be application/json");
                return;
            }
            const ParsedRequest parsed = parse(req);
            if (!parsed.request) {
                reply(res, parsed.conflict ? 409 : 400, parsed.error);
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
    // A device's controls: by the path's name, or by the body's ("control").
    for (const char* name : {"channel", "fault", "control"}) {
        const std::string named = std::string(name) == "control" ? "" : name;
        s.Post(std::string("/api/") + name, control([this, named](const httplib::Request& req) {
                   return parseDeviceControl(req.body, named, ports_);
               }));
    }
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
