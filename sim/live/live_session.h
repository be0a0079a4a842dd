// A running simulation behind a live view: publishes its state for the server, carries out
// the page's requests on the simulation thread, and paces virtual time to the wall clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/live/live_server.h"
#include "sim/live/live_state.h"
#include "sim/simulation/control_surface.h"

namespace panelsim {
class Simulation;
} // namespace panelsim

namespace panelsim::live {

// How many of the last serial exchanges and flash operations the state carries.
inline constexpr std::size_t kSerialShown = 12;
inline constexpr std::size_t kFlashOperationsShown = 8;
// Requests queued for the simulation and not yet carried out; more are refused.
inline constexpr int kMaxQueuedRequests = 256;

class LiveSession {
  public:
    // The simulation must be booted, outlive the session and belong to the calling thread.
    explicit LiveSession(Simulation& sim);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    bool listen(const std::string& host, int port, std::string& error);
    // The recording the page may download (none when empty); call before listen().
    void offerRecording(const std::string& path) { server_.offerRecording(path); }
    const LiveServer& server() const { return server_; }

    // Runs the simulation paced to the wall clock until done() is true or virtual time
    // reaches untilMicroseconds; paused, it only serves the page's requests. Returns true
    // when the time limit ended the run.
    bool run(const std::function<bool()>& done, std::uint64_t untilMicroseconds);

    // The state as the page sees it (on the simulation thread).
    nlohmann::json state();
    void publish();

  private:
    void apply(const ControlRequest& request);

    Simulation& sim_;
    LiveState state_;
    LiveServer server_;
    std::vector<PortView> ports_; // as wired at the start: wiring never changes in a run
    std::atomic<int> queued_{0};
    // Read by queued requests and event callbacks, on the simulation thread only.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool changed_ = true;
    bool ended_ = false;  // the run is over; the page says so
    bool halted_ = false; // by a debugger
};

// Where the page is served and how long the run lasts.
struct LiveViewSettings {
    std::string host = "127.0.0.1"; // the address to listen on
    int port = 0;                   // 0 picks a free one
    std::uint64_t untilMicroseconds = UINT64_MAX;
    std::string recordingPath; // --record: offered as "Download recording"
};

// The --http driver of a panelsim run: serves the page at the settings' address, prints it,
// and runs until interrupted or until the time limit. Returns an exit status.
int runLiveView(Simulation& sim, const LiveViewSettings& settings,
                const std::function<bool()>& interrupted, std::ostream& out, std::ostream& err);

} // namespace panelsim::live
