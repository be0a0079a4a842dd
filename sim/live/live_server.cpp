#include "sim/live/live_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <csignal>

#include <httplib.h>

#include "sim/display/frame_buffer.h"
#include "sim/live/embedded_page.h"
#include "sim/live/screen_encoding.h"
#include "sim/serial/host_address.h"

namespace panelsim::live {
namespace {

// httplib refuses larger bodies before a handler sees them; below it, the request parser
// gives the precise reason.
constexpr std::size_t kPayloadLimit = 64 * 1024;
constexpr auto kStreamKeepAlive = std::chrono::milliseconds(1000);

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

LiveServer::LiveServer(LiveState& state, Sink sink)
    : state_(state), sink_(std::move(sink)), server_(std::make_unique<httplib::Server>()) {}

LiveServer::~LiveServer() {
    stop();
}

std::string LiveServer::url() const {
    const bool v6 = host_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + "/";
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
    // Every stream holds a thread; the rest serve the page and the control requests.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + 16); };
    server_->set_payload_max_length(kPayloadLimit);
    // Address reuse lets a restarted panelsim take its port back at once; port sharing
    // (httplib's default) would let a second one listen on the same port unnoticed.
    server_->set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_keep_alive_timeout(2);
    server_->set_read_timeout(5);
    server_->set_write_timeout(5);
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
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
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
                if (state_.closed()) {
                    return false;
                }
                std::string message;
                if (snapshot->version > *seen) {
                    *seen = snapshot->version;
                    message = "data: " + snapshot->stateJson + "\n\n";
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
    s.Post(R"(/api/clock/([a-z]+))", control([](const httplib::Request& req) {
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
