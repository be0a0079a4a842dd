#include "sim/debug/debug_server.h"

#include <algorithm>
#include <array>
#include <limits>

#include "sim/board/board.h"
#include "sim/debug/simulation_target.h"
#include "sim/simulation/simulation.h"

namespace panelsim {
namespace {

// Bounds each accept and each read while halted, so that the interrupted callback is polled
// between them.
constexpr int kWaitMs = 100;
constexpr std::size_t kMaxQueuedWhileRunning = 16;

// The debugger's signal numbers.
constexpr int kSigInt = 2;
constexpr int kSigIll = 4;
constexpr int kSigTrap = 5;
constexpr int kSigBus = 10;
constexpr int kSigSegv = 11;

// Fault kinds not listed here are reported as a bus error.
int signalFor(FaultKind kind) {
    switch (kind) {
    case FaultKind::UnmappedRead:
    case FaultKind::UnmappedWrite:
    case FaultKind::UnmappedFetch:
    case FaultKind::WriteProtected:
    case FaultKind::FetchProtected:
    case FaultKind::BadServiceArgument:
        return kSigSegv;
    case FaultKind::UndefinedInstruction:
        return kSigIll;
    default:
        return kSigBus;
    }
}

} // namespace

DebugServer::DebugServer(Settings settings, std::ostream& err)
    : settings_(std::move(settings)), err_(err) {}

DebugServer::~DebugServer() = default;

bool DebugServer::listen(std::string& error) {
    return listener_.listen(settings_.host, settings_.port, error);
}

void DebugServer::attach(Simulation& sim) {
    sim_ = &sim;
    faultReported_ = false;
    hooks_ = nullptr;
    target_.reset();
    if (detached_) {
        return;
    }
    hooks_ = &sim.board().debugHooks();
    monitor_.restartAsked = false;
    monitor_.atFault = false;
    monitor_.restoreAsked.reset();
    if (!plan_) {
        // A fresh power-on: the history starts again.
        checkpoints_.clear();
        checkpointEvery_ = kCheckpointMicroseconds;
        highWater_ = 0;
        historyStart_ = 0;
        faultPrintedAt_.reset();
        servedAt_ = 0;
        servedInAccess_ = false;
        monitor_.forgetCheckpoints("a reset has started a new history");
        monitor_.expectPlaces.clear();
    }
    DebugHooks* hooks = hooks_;
    sim.muteWhile([this, hooks] { return hooks->position() < highWater_; });
    sim.onStep([this] { betweenSteps(); });
    target_ = std::make_unique<SimulationTarget>(sim, monitor_, err_);
    if (session_) {
        session_->retarget(*target_);
        for (const auto& p : session_->points()) {
            target_->insertPoint(p.kind, p.address, p.length);
        }
    } else {
        session_ = std::make_unique<gdb::Session>(*target_);
    }
    hooks_->attach(*this);
    hooks_->setBlocksOnly(canRunAgain());
    if (plan_) {
        hooks_->replay(plan_->replay);
    } else {
        hooks_->requestHalt();
    }
}

const SavedState* DebugServer::rewindState() const {
    if (!plan_ || plan_->from == 0) {
        return nullptr;
    }
    return &checkpoints_[plan_->from - 1].state;
}

// Numbers here are one higher than the index: 0 is power-on, at position 0, and k is
// checkpoints_[k - 1].
std::uint64_t DebugServer::checkpointPosition(std::size_t k) const {
    return k == 0 ? 0 : checkpoints_[k - 1].position;
}

// With checkpoints at 500 and 900, position 901 gives 2 but 900 gives 1, since a checkpoint at the
// position itself does not count. Power-on is the answer when none lies before it.
std::size_t DebugServer::checkpointBefore(std::uint64_t position) const {
    std::size_t k = checkpoints_.size();
    while (k > 0 && checkpointPosition(k) >= position) {
        --k;
    }
    return k;
}

void DebugServer::betweenSteps() {
    if (detached_ || hooks_ == nullptr || sim_ == nullptr) {
        return;
    }
    if (expecting_ && !plan_) {
        lookForExpected();
    }
    // The wall clock is read every few steps only: there are hundreds of thousands a second.
    // (Once a change has ended the history, the next step takes a checkpoint at once.)
    const bool noBase = historyStart_ > checkpoints_.size();
    if (++stepsSinceClock_ < kStepsPerClock && !noBase) {
        return;
    }
    stepsSinceClock_ = 0;
    const auto wall = std::chrono::steady_clock::now();
    // The hooks ask for an interrupt every so many blocks; a run that waits for the wall clock
    // (--realtime) runs few of them, so the loop asks as well.
    if (wall - lastStepPoll_ >= kStepPoll) {
        lastStepPoll_ = wall;
        if (haltRequested()) {
            hooks_->requestHalt();
        }
    }
    takeCheckpoint(wall);
}

void DebugServer::takeCheckpoint(std::chrono::steady_clock::time_point wall) {
    const std::uint64_t position = hooks_->position();
    const std::uint64_t now = sim_->now();
    const std::uint64_t last = checkpoints_.empty() ? 0 : checkpoints_.back().microseconds;
    const bool noBase = historyStart_ > checkpoints_.size();
    if (!noBase && (now < last + checkpointEvery_ || wall - lastCheckpointWall_ < kCheckpointWall ||
                    position <= checkpointPosition(checkpoints_.size()))) {
        return; // too soon, or a re-run over history that has its checkpoints already
    }
    lastCheckpointWall_ = wall;
    if (checkpoints_.size() == kMaxCheckpoints) {
        // Thin out: the memory stays bounded however long the session lasts.
        for (std::size_t i = 0; 2 * i + 1 < checkpoints_.size(); ++i) {
            checkpoints_[i] = std::move(checkpoints_[2 * i + 1]);
        }
        checkpoints_.resize(checkpoints_.size() / 2);
        checkpointEvery_ *= 2;
    }
    checkpoints_.push_back({position, now, {}});
    sim_->keepState(checkpoints_.back().state, now);
    hooks_->setBlocksOnly(canRunAgain());
}

bool DebugServer::canRunAgain() const {
    return settings_.irreversible.empty() && historyStart_ <= checkpoints_.size();
}

void DebugServer::forgetHistory() {
    monitor_.changed = false;
    checkpoints_.clear();
    checkpointEvery_ = kCheckpointMicroseconds;
    historyStart_ = 1; // from the next step of the loop on
    hooks_->setBlocksOnly(false);
    monitor_.forgetCheckpoints("the panel was changed from the debugger after it, and a re-run "
                               "from before would not repeat that");
}

// The plan is stored before the abort because it must be there when the caller asks for
// rewindState() and attaches the next simulation.
void DebugServer::rewind(Plan plan) {
    plan_ = std::move(plan);
    hooks_->abort(std::make_exception_ptr(DebugRewind{}));
}

void DebugServer::seek(std::uint64_t position, std::string reply) {
    Plan plan{Plan::Kind::Seek, checkpointBefore(position), {}, std::move(reply)};
    plan.replay.until = position;
    rewind(std::move(plan));
}

void DebugServer::reverse(bool step) {
    if (!settings_.irreversible.empty()) {
        err_ << "panelsim: --gdb: cannot go back: " << settings_.irreversible << '\n';
        send("E01");
        // Clearing this tells handleEvent() that the client has its answer, so the panel stays
        // halted and serving goes on.
        resumePending_ = false;
        return;
    }
    const std::uint64_t position = hooks_->position();
    // The checkpoint must lie before position - 1, where a backward step may end. From 901 a
    // checkpoint at 900 is too late and the one before it is used. The test for 1 or less also
    // keeps the unsigned subtraction from wrapping.
    const std::size_t from = position <= 1 ? 0 : checkpointBefore(position - 1);
    if (position <= 1 || from < historyStart_) {
        // Before the first instruction there is nothing to go back to.
        session_->setStopReply(gdb::stopWithReason(kSigTrap, "replaylog", "begin"));
        send(session_->stopReply());
        resumePending_ = false;
        return;
    }
    // A step goes to the instruction before when it ends a step from there (one re-run);
    // otherwise the same re-run has noted the last one before it that does.
    Plan plan{Plan::Kind::Scan, from, {}, {}};
    plan.replay.until = step ? position - 1 : position;
    plan.replay.steps = step;
    plan.replay.depth = hooks_->callDepth();
    plan.replay.fromTick = hooks_->inTick();
    plan.replay.maskInterrupts = monitor_.maskInterrupts;
    rewind(std::move(plan));
}

bool DebugServer::replayEnded() {
    Plan plan = std::move(*plan_);
    plan_.reset();
    if (plan.kind == Plan::Kind::Seek) {
        if (!plan.reply.empty()) {
            session_->setStopReply(plan.reply);
        }
        return false;
    }
    if (const auto& noted = hooks_->noted()) {
        if (noted->position == hooks_->position()) {
            session_->setStopReply(stopReply(noted->stop));
            return false; // there already
        }
        seek(noted->position, stopReply(noted->stop));
    } else if (plan.from <= historyStart_) {
        seek(checkpointPosition(plan.from) + 1,
             gdb::stopWithReason(kSigTrap, "replaylog", "begin"));
    } else {
        // Nothing in this stretch: the one before it.
        Plan earlier{Plan::Kind::Scan, plan.from - 1, plan.replay, {}};
        // (a step's scan takes its last instruction as well)
        earlier.replay.until = checkpointPosition(plan.from) + (plan.replay.steps ? 0 : 1);
        rewind(std::move(earlier));
    }
    return true;
}

void DebugServer::startExpecting() {
    expecting_ = std::move(*monitor_.expectAsked);
    monitor_.expectAsked.reset();
    expectHaltAsked_ = false;
    hooks_->continueRun();
}

void DebugServer::lookForExpected() {
    if (expectHaltAsked_) {
        return;
    }
    if (sim_->now() >= expecting_->deadline ||
        panelsim::lookForExpected(*sim_, *expecting_, monitor_.expectPlaces)) {
        expectHaltAsked_ = true;
        hooks_->requestHalt();
    }
}

void DebugServer::answerExpectation(const DebugStop& stop) {
    Expectation e = std::move(*expecting_);
    expecting_.reset();
    std::string stopped;
    if (!expectHaltAsked_ || interruptAsked_) {
        // Text written up to this instruction counts, within the time.
        if (sim_->now() <= e.deadline) {
            panelsim::lookForExpected(*sim_, e, monitor_.expectPlaces);
        }
        switch (stop.reason) {
        case DebugStop::Reason::Fault:
            stopped = "the panel faulted at " + hex32(stop.pc);
            break;
        case DebugStop::Reason::Breakpoint:
            stopped = "a breakpoint stopped the panel at " + hex32(stop.pc);
            break;
        case DebugStop::Reason::Watch:
            stopped = "a watchpoint on " + hex32(stop.dataAddress) + " stopped the panel at " +
                      hex32(stop.pc);
            break;
        case DebugStop::Reason::Halt:
        case DebugStop::Reason::Step:
            stopped = "the client interrupted the panel at " + hex32(stop.pc);
            break;
        }
    }
    expectHaltAsked_ = false;
    send(gdb::hexEncode(expectOutcome(*sim_, e, monitor_.expectPlaces, stopped)));
}

void DebugServer::release() {
    if (expecting_ && !plan_ && sim_ != nullptr) {
        // The run ends while the client waits for the command: it hears how far it got.
        expectAnswerAtEnd_ = gdb::hexEncode(
            expectOutcome(*sim_, *expecting_, monitor_.expectPlaces, "the run ended"));
        expecting_.reset();
    }
    if (hooks_ != nullptr) {
        hooks_->detach();
    }
    hooks_ = nullptr;
    target_.reset();
    sim_ = nullptr;
}

void DebugServer::runEnded(int status) {
    if (client_.open() && !expectAnswerAtEnd_.empty()) {
        send(expectAnswerAtEnd_);
    } else if (client_.open() && resumePending_) {
        send("W" + gdb::hexByte(static_cast<std::uint8_t>(status)));
    }
    endSession();
}

void DebugServer::endSession() {
    if (hooks_ != nullptr) {
        hooks_->detach();
    }
    client_.close();
    listener_.close();
    // Nothing sets this back, so attach() leaves every later simulation without hooks.
    detached_ = true;
    resumePending_ = false;
}

std::string DebugServer::stopReply(const DebugStop& stop) const {
    switch (stop.reason) {
    case DebugStop::Reason::Halt:
        // An interrupt from the client and a halt it did not ask for, such as the one before the
        // first instruction, differ only in this flag.
        return gdb::stopWithSignal(interruptAsked_ ? kSigInt : kSigTrap);
    case DebugStop::Reason::Step:
        return gdb::stopWithSignal(kSigTrap);
    case DebugStop::Reason::Breakpoint:
        if (!session_->reportsBreakKind()) {
            return gdb::stopWithSignal(kSigTrap);
        }
        return gdb::stopWithReason(
            kSigTrap,
            session_->breakpointAt(stop.pc) == gdb::PointKind::Hardware ? "hwbreak" : "swbreak");
    case DebugStop::Reason::Watch: {
        const char* reason = stop.watchKind == WatchKind::Write  ? "watch"
                             : stop.watchKind == WatchKind::Read ? "rwatch"
                                                                 : "awatch";
        std::string address = hex32(stop.dataAddress).substr(2);
        return gdb::stopWithReason(kSigTrap, reason, address);
    }
    case DebugStop::Reason::Fault:
        return gdb::stopWithSignal(signalFor(stop.fault->kind));
    }
    return gdb::stopWithSignal(kSigTrap);
}

void DebugServer::halted(const DebugStop& stop) {
    if (detached_ || !session_) {
        return;
    }
    if (!stop.exact) {
        // A fault or a watched access met where only blocks were watched: the same stretch
        // again, every instruction seen, to the fault or to the first watched access after
        // the client's last stop (nothing of it is told twice).
        highWater_ = std::max(highWater_, hooks_->position());
        Plan plan{Plan::Kind::Seek, checkpointBefore(hooks_->position()), {}, {}};
        plan.replay.until = std::numeric_limits<std::uint64_t>::max();
        if (stop.reason == DebugStop::Reason::Watch) {
            plan.replay.watchesFrom = servedAt_ + (servedInAccess_ ? 1 : 0);
        }
        rewind(std::move(plan));
        return;
    }
    // A re-run that has arrived has its stop reply set already, unless it was sent to a
    // stop of its own.
    const bool arrived = plan_.has_value();
    const bool ownReply = arrived && plan_->kind == Plan::Kind::Seek && plan_->reply.empty();
    if (arrived && replayEnded()) {
        return; // on to another re-run
    }
    highWater_ = std::max(highWater_, hooks_->position());
    if (stop.reason == DebugStop::Reason::Fault) {
        // As without a debugger, the report goes to the console at once (once: going back
        // and on to the fault again reaches the same fault).
        if (faultPrintedAt_ != hooks_->position()) {
            faultPrintedAt_ = hooks_->position();
            err_ << stop.fault->text();
            if (!stop.fault->text().ends_with('\n')) {
                err_ << '\n';
            }
        }
        faultReported_ = true;
        monitor_.atFault = true;
    }
    if (!arrived || ownReply) {
        session_->setStopReply(stopReply(stop));
    }
    if (expecting_) {
        answerExpectation(stop);
    }
    interruptAsked_ = false;
    servedAt_ = hooks_->position();
    servedInAccess_ = stop.reason == DebugStop::Reason::Watch;
    if (resumePending_) {
        send(session_->stopReply());
        resumePending_ = false;
    }
    Simulation* sim = sim_;
    sim->debuggerHalted(true);
    const auto haltedAt = std::chrono::steady_clock::now();
    serve();
    lastCheckpointWall_ += std::chrono::steady_clock::now() - haltedAt;
    sim->debuggerHalted(false);
}

bool DebugServer::waitForClient() {
    while (!client_.open()) {
        if (settings_.interrupted && settings_.interrupted()) {
            return false;
        }
        client_ = listener_.accept(kWaitMs);
        // A new client starts with an empty reader and queue, so no partial packet or old reply
        // carries over.
        reader_ = gdb::PacketReader{};
        queued_.clear();
        lastReply_.clear();
    }
    return true;
}

void DebugServer::serve() {
    if (!waitForClient()) {
        kill();
        return;
    }
    std::array<std::uint8_t, 4096> buffer{};
    bool resumed = false;
    while (!resumed) {
        // Packets that came in while the panel ran are answered before new ones are read. Those
        // behind a packet that resumes the run stay queued for the next halt.
        while (!queued_.empty() && !resumed) {
            const gdb::PacketEvent event = std::move(queued_.front());
            queued_.pop_front();
            handleEvent(event, resumed);
        }
        if (resumed || detached_) {
            return;
        }
        if (settings_.interrupted && settings_.interrupted()) {
            kill();
            return;
        }
        const int n = client_.read(buffer, kWaitMs);
        if (n < 0) {
            // The client has gone without detaching: the run goes on as if it had.
            endSession();
            return;
        }
        for (auto& event : reader_.feed(std::span(buffer.data(), static_cast<std::size_t>(n)))) {
            queued_.push_back(std::move(event));
        }
    }
}

void DebugServer::handleEvent(const gdb::PacketEvent& event, bool& resumed) {
    using Kind = gdb::PacketEvent::Kind;
    switch (event.kind) {
    case Kind::Ack:
    case Kind::Interrupt: // halted already
        return;
    case Kind::Nak:
        if (!lastReply_.empty()) {
            write(lastReply_);
        }
        return;
    case Kind::BadChecksum:
    case Kind::Oversized:
        write("-");
        return;
    case Kind::Packet:
        break;
    }
    write("+");
    const gdb::Outcome outcome = session_->handle(event.payload);
    if (monitor_.changed) {
        forgetHistory();
    }
    if (monitor_.expectAsked) {
        // The command's reply ("OK" so far) waits until the panel has run for it.
        startExpecting();
        resumed = true;
        return;
    }
    if (outcome.reply) {
        send(*outcome.reply);
    }
    switch (outcome.resume) {
    case gdb::Resume::Stay:
        if (monitor_.restartAsked) {
            hooks_->abort(std::make_exception_ptr(DebugRestart{}));
            resumed = true;
        } else if (monitor_.restoreAsked) {
            seek(*monitor_.restoreAsked, gdb::stopWithSignal(kSigTrap));
            resumed = true;
        }
        return;
    case gdb::Resume::ReverseContinue:
    case gdb::Resume::ReverseStep:
        resumePending_ = true;
        reverse(outcome.resume == gdb::Resume::ReverseStep);
        resumed = resumePending_;
        return;
    case gdb::Resume::Continue:
        hooks_->continueRun();
        resumePending_ = true;
        resumed = true;
        return;
    case gdb::Resume::Step:
        hooks_->step(monitor_.maskInterrupts);
        resumePending_ = true;
        resumed = true;
        return;
    case gdb::Resume::Detach:
        endSession();
        resumed = true;
        return;
    case gdb::Resume::Kill:
        kill();
        resumed = true;
        return;
    }
}

void DebugServer::kill() {
    hooks_->abort(std::make_exception_ptr(DebugKill{}));
    client_.close();
    listener_.close();
    detached_ = true;
    resumePending_ = false;
}

void DebugServer::send(const std::string& payload) {
    lastReply_ = gdb::framePacket(payload);
    write(lastReply_);
}

void DebugServer::write(std::string_view bytes) {
    client_.write(bytes, settings_.interrupted);
}

bool DebugServer::haltRequested() {
    if (!client_.open()) {
        return false;
    }
    // An interrupt that came in with the packet that let the panel go on (or right after
    // it, in the same read) waits in the queue: it is meant for this run.
    if (const auto it = std::find_if(
            queued_.begin(), queued_.end(),
            [](const gdb::PacketEvent& e) { return e.kind == gdb::PacketEvent::Kind::Interrupt; });
        it != queued_.end()) {
        queued_.erase(it);
        interruptAsked_ = true;
    }
    std::array<std::uint8_t, 512> buffer{};
    const int n = client_.read(buffer, 0);
    if (n < 0) {
        endSession();
        return false;
    }
    for (auto& event : reader_.feed(std::span(buffer.data(), static_cast<std::size_t>(n)))) {
        if (event.kind == gdb::PacketEvent::Kind::Interrupt) {
            interruptAsked_ = true;
        } else if (event.kind != gdb::PacketEvent::Kind::Ack &&
                   event.kind != gdb::PacketEvent::Kind::Nak &&
                   queued_.size() < kMaxQueuedWhileRunning) {
            // Packets sent while the panel runs are answered at the next halt; a client that
            // floods them loses the excess rather than growing the queue without end.
            queued_.push_back(std::move(event));
        }
    }
    return interruptAsked_;
}

} // namespace panelsim
