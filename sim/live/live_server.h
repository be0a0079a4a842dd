// The live view's HTTP server: the embedded page, the published state (as JSON and as a
// stream of server-sent events), the screen (raw and PNG), and the control requests, which
// are checked here and handed on only when they are valid.
//
// Handlers run on the server's own threads. They read snapshots from a LiveState and pass
// requests to the sink; they never reach into the simulation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sim/live/event_streams.h"
#include "sim/live/live_request.h"
#include "sim/live/live_state.h"
#include "sim/live/request_gate.h"

namespace httplib {
class Server;
}

namespace panelsim::live {

// Deadlines and limits of the live view's connections and of its event streams.
struct LiveServerLimits : RequestGate::Limits {
    // At most this many event streams at once (see EventStreams::Limits).
    static constexpr int kMaxStreams = 32;
    std::size_t maxStreams = kMaxStreams;
    // At maxStreams, a new page takes the place of a stream stuck this long.
    std::chrono::milliseconds streamYieldAfter{1000};
    // An event stream waits longer than an answer: a page in a busy or background tab stops
    // reading for seconds and reads on, and it needs only the newest state.
    std::chrono::milliseconds streamWriteDeadline{60000};
    // How long a stopping server lets its streams send the last state (it says the run
    // ended) to pages that are behind; a page that reads nothing holds the end no longer.
    std::chrono::milliseconds lastStateGrace{3000};
};

class LiveServer {
  public:
    // Takes a request that passed the checks; returns "" when it is queued, or the one-line
    // reason it cannot be carried out. Called on server threads.
    using Sink = std::function<std::string(const ControlRequest&)>;

    static constexpr int kMaxStreams = LiveServerLimits::kMaxStreams;
    using Limits = LiveServerLimits;

    LiveServer(LiveState& state, Sink sink, Limits limits = {});
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // Binds to host:port (port 0 picks a free one) and serves on a thread of its own.
    // Returns false and sets error when the address cannot be used.
    bool start(const std::string& host, int port, std::string& error);
    // Ends every stream and the server; called by the destructor too.
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:8080/"
    std::string url() const;
    int openStreams() const { return streams_.open(); }
    // GET /recording serves this file as it stands (a recording is flushed line by line);
    // call before start().
    void offerRecording(std::string path) { recording_ = std::move(path); }
    // What the wired ports' devices offer, against which device requests are checked; call
    // before start().
    void offerPorts(std::vector<PortView> ports) { ports_ = std::move(ports); }

  private:
    void addRoutes();
    // An event stream's request, read whole by the gate: checked, then handed to streams_.
    RequestGate::Served takeStream(int fd, std::string_view request);

    LiveState& state_;
    Sink sink_;
    Limits limits_;
    EventStreams streams_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string host_;
    int port_ = 0;
    bool loopback_ = true;
    std::string recording_;
    std::vector<PortView> ports_;
};

} // namespace panelsim::live
