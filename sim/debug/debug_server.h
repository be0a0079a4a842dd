// panelsim's debugger server: listens for one remote-protocol client, halts the panel where
// the client asks and answers it from inside the halt. It outlives the simulations a
// "monitor reset" replaces, and keeps the client's breakpoints across them.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/base/state_stream.h"
#include "sim/board/debug_hooks.h"
#include "sim/debug/gdb_connection.h"
#include "sim/debug/gdb_packet.h"
#include "sim/debug/gdb_session.h"
#include "sim/debug/monitor_commands.h"
#include "sim/debug/simulation_target.h"

namespace panelsim {

class Simulation;

// Thrown out of the run when the client asks for a fresh power-on ("monitor reset"): the
// caller builds a new simulation, attaches it and runs again.
struct DebugRestart {};
// Thrown out of the run when the client kills it (or Ctrl-C while halted).
struct DebugKill {};
// Thrown out of the run to go back in it: the caller builds a new simulation from
// rewindState() (power-on when null), attaches it, and the server runs it on silently to
// the place asked for.
struct DebugRewind {};

class DebugServer final : public DebugListener {
  public:
    struct Settings {
        std::string host = "127.0.0.1";
        int port = 0;
        // Polled while waiting for the client: true ends the run (Ctrl-C).
        std::function<bool()> interrupted;
        // Why going back cannot work in this run (empty: it can): a run that takes input
        // from outside cannot be run again the same.
        std::string irreversible;
    };

    DebugServer(Settings settings, std::ostream& err);
    ~DebugServer() override;
    DebugServer(const DebugServer&) = delete;
    DebugServer& operator=(const DebugServer&) = delete;

    // False with a one-line error when it cannot listen.
    bool listen(std::string& error);
    const std::string& address() const { return listener_.address(); }

    // Takes over a simulation that has not booted yet: it halts before its first guest
    // instruction, with the client's breakpoints and watchpoints in place.
    void attach(Simulation& sim);
    // The simulation attached last is about to go away.
    void release();
    // The run has ended with this exit status: a client waiting for the panel to stop hears
    // that it exited, and the server closes.
    void runEnded(int status);
    // A fault stop has printed its report already.
    bool faultReported() const { return faultReported_; }
    // Going back: the next simulation starts from this state (null: from power-on).
    bool rewinding() const { return plan_.has_value(); }
    const SavedState* rewindState() const;

    // Periodic checkpoints for going back: at most one every this many virtual microseconds
    // (at first; when kMaxCheckpoints are kept, every other one goes and the spacing
    // doubles) and every this many milliseconds of wall time spent running, so that their
    // cost stays a small part of the run's and a re-run from one stays short.
    static constexpr std::uint64_t kCheckpointMicroseconds = 100'000;
    static constexpr std::chrono::milliseconds kCheckpointWall{10};
    static constexpr std::size_t kMaxCheckpoints = 64;

    // DebugListener
    void halted(const DebugStop& stop) override;
    bool haltRequested() override;

  private:
    struct Checkpoint {
        std::uint64_t position; // the debugger hooks' position at the state
        std::uint64_t microseconds;
        SavedState state; // shares what did not change with the checkpoint before
    };
    // A re-run in progress: from checkpoint `from` (0: power-on, k: checkpoints_[k - 1]).
    struct Plan {
        enum class Kind { Scan, Seek } kind;
        std::size_t from;
        DebugHooks::Replay replay;
        std::string reply; // Seek: the stop reply once there (empty: the stop's own)
    };
    std::uint64_t checkpointPosition(std::size_t k) const;
    // The latest checkpoint strictly before the position.
    std::size_t checkpointBefore(std::uint64_t position) const;
    // Between two steps of the platform loop: a checkpoint when one is due, and a look for an
    // interrupt now and then.
    void betweenSteps();
    void takeCheckpoint(std::chrono::steady_clock::time_point wall);
    // The client has changed the panel: no re-run from before now would repeat that.
    void forgetHistory();
    // A re-run can reach the present: the run takes no input from outside, and a checkpoint
    // (or power-on) lies in the history.
    bool canRunAgain() const;
    void reverse(bool step);
    void seek(std::uint64_t position, std::string reply);
    void rewind(Plan plan);
    // A re-run has reached the end of its plan; false when the client should be served.
    bool replayEnded();

    std::string stopReply(const DebugStop& stop) const;
    // "monitor expect": the panel runs (as for a continue) until the expectation is met, its
    // time is up or something else stops it; the command's reply waits until then.
    void startExpecting();
    void lookForExpected();
    void answerExpectation(const DebugStop& stop);
    // Answers packets until the client lets the panel go on (or goes itself).
    void serve();
    bool waitForClient();
    void handleEvent(const gdb::PacketEvent& event, bool& resumed);
    void send(const std::string& payload);
    // Bytes to the client, given up on Ctrl-C or SIGTERM.
    void write(std::string_view bytes);
    // Detaches: the run goes on to its end as without a debugger.
    void endSession();
    // Ends the run (DebugKill) and the session.
    void kill();

    Settings settings_;
    std::ostream& err_;
    gdb::Listener listener_;
    gdb::Connection client_;
    gdb::PacketReader reader_;
    std::deque<gdb::PacketEvent> queued_; // read, not yet handled
    // Each run's panel; the session (and its breakpoints) outlives them.
    std::unique_ptr<SimulationTarget> target_;
    std::unique_ptr<gdb::Session> session_;
    Simulation* sim_ = nullptr;
    DebugHooks* hooks_ = nullptr;
    std::string lastReply_;
    bool resumePending_ = false; // the client waits for a stop reply
    bool interruptAsked_ = false;
    bool detached_ = false;
    bool faultReported_ = false;
    MonitorState monitor_;
    std::vector<Checkpoint> checkpoints_;
    std::uint64_t checkpointEvery_ = kCheckpointMicroseconds;
    std::chrono::steady_clock::time_point lastCheckpointWall_; // halts left out
    std::chrono::steady_clock::time_point lastStepPoll_;
    static constexpr std::chrono::milliseconds kStepPoll{5};
    std::uint32_t stepsSinceClock_ = 0;
    static constexpr std::uint32_t kStepsPerClock = 16;
    // The furthest position the run has halted at: what lies before it has been told.
    std::uint64_t highWater_ = 0;
    std::optional<Plan> plan_;
    // The earliest checkpoint to go back to: 1 once power-on no longer leads here.
    std::size_t historyStart_ = 0;
    std::optional<std::uint64_t> faultPrintedAt_;
    // Where the client was last served, and whether inside a watched access there: a
    // watchpoint hit after it has not been told.
    std::uint64_t servedAt_ = 0;
    bool servedInAccess_ = false;
    // The expectation the panel runs for, whether the server has asked for the halt that ends
    // it, and the command's answer when the run ended first (sent once the run is over).
    std::optional<Expectation> expecting_;
    bool expectHaltAsked_ = false;
    std::string expectAnswerAtEnd_;
};

} // namespace panelsim
