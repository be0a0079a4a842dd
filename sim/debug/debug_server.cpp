#include "sim/debug/debug_server.h"

#include <array>
#include <charconv>
#include <sstream>

#include "sim/board/board.h"
#include "sim/debug/target_description.h"
#include "sim/module/module_fault.h"
#include "sim/module/module_model.h"
#include "sim/simulation/simulation.h"

namespace panelsim {
namespace {

constexpr int kWaitMs = 100;
constexpr std::size_t kMaxQueuedWhileRunning = 16;

// The debugger's signal numbers.
constexpr int kSigInt = 2;
constexpr int kSigIll = 4;
constexpr int kSigTrap = 5;
constexpr int kSigBus = 10;
constexpr int kSigSegv = 11;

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

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

template <typename T>
bool number(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end;
}

std::string seconds(std::uint64_t microseconds) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(6);
    s << static_cast<double>(microseconds) / 1e6 << " s";
    return s.str();
}

constexpr const char* kHelp =
    "monitor commands:\n"
    "  help                  this list\n"
    "  reset                 a fresh power-on: halted before the reset routine, clock at zero\n"
    "  time                  virtual time, ticks, scans and instructions\n"
    "  tick                  run the SysTick handler once, now\n"
    "  touch X Y [MS]        press the screen at X,Y for MS milliseconds (100)\n"
    "  ai K VALUE            the module's channel K (0-7) reads VALUE\n"
    "  fault KIND on|off     switch a module fault (silence, late, garbage, ...)\n"
    "  vars                  the process variables\n"
    "  screenshot FILE       the screen as PNG\n"
    "  maskisr on|off        on: a step never stops in the SysTick handler\n";

} // namespace

// The halted panel as the session sees it.
class DebugServer::SimulationTarget final : public gdb::Target {
  public:
    SimulationTarget(Simulation& sim, DebugServer& server)
        : sim_(sim), board_(sim.board()), hooks_(board_.debugHooks()), server_(server) {}

    bool restartAsked = false;
    bool atFault = false;

    int registerCount() const override { return kDebugRegisterCount; }
    std::uint32_t readRegister(int number) override {
        return hooks_.reg(static_cast<DebugRegister>(number));
    }
    void writeRegister(int number, std::uint32_t value) override {
        hooks_.setReg(static_cast<DebugRegister>(number), value);
    }
    bool readMemory(std::uint32_t address, std::span<std::uint8_t> out) override {
        try {
            board_.read(address, out);
            return true;
        } catch (const GuestFault&) {
            return false;
        }
    }
    bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
        try {
            board_.write(address, bytes);
            return true;
        } catch (const GuestFault&) {
            return false;
        }
    }
    bool insertPoint(gdb::PointKind kind, std::uint32_t address, std::uint32_t length) override {
        switch (kind) {
        case gdb::PointKind::Software:
        case gdb::PointKind::Hardware:
            return hooks_.addBreakpoint(address);
        case gdb::PointKind::Write:
            return hooks_.addWatchpoint(address, length, WatchKind::Write);
        case gdb::PointKind::Read:
            return hooks_.addWatchpoint(address, length, WatchKind::Read);
        case gdb::PointKind::Access:
            return hooks_.addWatchpoint(address, length, WatchKind::Access);
        }
        return false;
    }
    bool removePoint(gdb::PointKind kind, std::uint32_t address, std::uint32_t length) override {
        switch (kind) {
        case gdb::PointKind::Software:
        case gdb::PointKind::Hardware:
            // Z0 and Z1 share one mark: keep it while the other kind still wants it.
            for (const auto& p : server_.session_->points()) {
                if (p.address == address && p.kind != kind &&
                    (p.kind == gdb::PointKind::Software || p.kind == gdb::PointKind::Hardware)) {
                    return true;
                }
            }
            return hooks_.removeBreakpoint(address);
        case gdb::PointKind::Write:
            return hooks_.removeWatchpoint(address, length, WatchKind::Write);
        case gdb::PointKind::Read:
            return hooks_.removeWatchpoint(address, length, WatchKind::Read);
        case gdb::PointKind::Access:
            return hooks_.removeWatchpoint(address, length, WatchKind::Access);
        }
        return false;
    }
    std::string targetDescription() override { return gdb::targetDescriptionXml(); }
    std::string memoryMap() override { return gdb::memoryMapXml(board_.memoryRegions()); }

    std::string monitor(std::string_view command) override {
        const auto w = words(command);
        if (w.empty() || w[0] == "help") {
            return kHelp;
        }
        const std::string& name = w[0];
        if (name == "reset" && w.size() == 1) {
            restartAsked = true;
            return "reset: a fresh power-on, halted before the reset routine\n";
        }
        if (name == "time" && w.size() == 1) {
            const SimulationCounters c = sim_.counters();
            return "virtual time " + seconds(c.microseconds) + ", " + std::to_string(c.ticks) +
                   " ticks, " + std::to_string(c.scans) + " scans, " +
                   std::to_string(c.instructions) + " instructions\n";
        }
        if (name == "tick" && w.size() == 1) {
            return tick();
        }
        if (name == "touch" && (w.size() == 3 || w.size() == 4)) {
            TouchPress press;
            std::uint64_t ms = 100;
            if (!number(w[1], press.x) || !number(w[2], press.y) ||
                (w.size() == 4 && !number(w[3], ms))) {
                return "touch: X Y [MS] are whole numbers\n";
            }
            press.atMicroseconds = sim_.now();
            press.holdMicroseconds = ms * 1000;
            sim_.schedulePress(press);
            return "touch at " + w[1] + "," + w[2] + " for " + std::to_string(ms) +
                   " ms, from the next loop step on\n";
        }
        if (name == "ai" && w.size() == 3) {
            ModuleModel* module = sim_.module();
            std::size_t channel = 0;
            double value = 0;
            if (module == nullptr) {
                return "ai: COM1 is not wired to the built-in module\n";
            }
            if (!number(w[1], channel) || channel > 7 || !number(w[2], value)) {
                return "ai: K is 0 to 7, VALUE a number\n";
            }
            module->setChannelValue(channel, value);
            return "AI" + w[1] + " reads " + w[2] + "\n";
        }
        if (name == "fault" && w.size() == 3 && (w[2] == "on" || w[2] == "off")) {
            ModuleModel* module = sim_.module();
            const auto kind = faultFromName(w[1]);
            if (module == nullptr) {
                return "fault: COM1 is not wired to the built-in module\n";
            }
            if (!kind) {
                return "fault: unknown kind " + w[1] + " (" + faultNameList() + ")\n";
            }
            if (w[2] == "on") {
                module->setFault(ScheduledFault{*kind, sim_.now(), std::nullopt});
            } else {
                module->clearFault(w[1]);
            }
            return "fault " + w[1] + " " + w[2] + "\n";
        }
        if (name == "vars" && w.size() == 1) {
            try {
                return formatVariables(sim_.variables()) + "\n";
            } catch (const GuestFault& e) {
                return std::string("vars: ") + e.what() + "\n";
            }
        }
        if (name == "screenshot" && w.size() == 2) {
            std::string error;
            if (!writePng(sim_.screen(), w[1], &error)) {
                return "screenshot: " + error + "\n";
            }
            return "screenshot " + w[1] + "\n";
        }
        if (name == "maskisr" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
            server_.maskInterrupts_ = w[1] == "on";
            return "maskisr " + w[1] + "\n";
        }
        return "unknown or malformed monitor command: " + std::string(command) +
               " (monitor help lists them)\n";
    }

  private:
    std::string tick() {
        if (atFault) {
            return "tick: the panel has faulted\n";
        }
        if (board_.inTick()) {
            return "tick: the SysTick handler is running already\n";
        }
        if (hooks_.haltedAtAccess()) {
            return "tick: not in the middle of an instruction (stepi first)\n";
        }
        const auto vectors = board_.symbols().find("g_pfnVectors");
        if (!vectors) {
            return "tick: the image has no vector table\n";
        }
        hooks_.setQuiet(true);
        struct Loud {
            DebugHooks& hooks;
            ~Loud() { hooks.setQuiet(false); }
        } loud{hooks_};
        try {
            board_.call(board_.read32(vectors->address + 4 * 15), {});
        } catch (const GuestCrash& crash) {
            return "tick: the handler faulted: " + crash.report().message + "\n";
        } catch (const GuestFault& e) {
            return std::string("tick: ") + e.what() + "\n";
        }
        return "tick delivered\n";
    }

    Simulation& sim_;
    Board& board_;
    DebugHooks& hooks_;
    DebugServer& server_;
};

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
    target_ = std::make_unique<SimulationTarget>(sim, *this);
    if (session_) {
        session_->retarget(*target_);
        for (const auto& p : session_->points()) {
            target_->insertPoint(p.kind, p.address, p.length);
        }
    } else {
        session_ = std::make_unique<gdb::Session>(*target_);
    }
    hooks_->attach(*this);
    hooks_->requestHalt();
}

void DebugServer::release() {
    if (hooks_ != nullptr) {
        hooks_->detach();
    }
    hooks_ = nullptr;
    target_.reset();
    sim_ = nullptr;
}

void DebugServer::runEnded(int status) {
    if (client_.open() && resumePending_) {
        const std::array<std::uint8_t, 1> code{static_cast<std::uint8_t>(status)};
        send("W" + gdb::hexEncode(code));
    }
    endSession();
}

void DebugServer::endSession() {
    if (hooks_ != nullptr) {
        hooks_->detach();
    }
    client_.close();
    listener_.close();
    detached_ = true;
    resumePending_ = false;
}

std::string DebugServer::stopReply(const DebugStop& stop) const {
    switch (stop.reason) {
    case DebugStop::Reason::Halt:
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
    if (stop.reason == DebugStop::Reason::Fault) {
        // As without a debugger, the report goes to the console at once.
        err_ << stop.fault->text();
        if (!stop.fault->text().ends_with('\n')) {
            err_ << '\n';
        }
        faultReported_ = true;
        target_->atFault = true;
    }
    session_->setStopReply(stopReply(stop));
    interruptAsked_ = false;
    if (resumePending_) {
        send(session_->stopReply());
        resumePending_ = false;
    }
    Simulation* sim = sim_;
    sim->debuggerHalted(true);
    serve();
    sim->debuggerHalted(false);
}

bool DebugServer::waitForClient() {
    while (!client_.open()) {
        if (settings_.interrupted && settings_.interrupted()) {
            return false;
        }
        client_ = listener_.accept(kWaitMs);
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
            client_.write(lastReply_);
        }
        return;
    case Kind::BadChecksum:
    case Kind::Oversized:
        client_.write("-");
        return;
    case Kind::Packet:
        break;
    }
    client_.write("+");
    const gdb::Outcome outcome = session_->handle(event.payload);
    if (outcome.reply) {
        send(*outcome.reply);
    }
    switch (outcome.resume) {
    case gdb::Resume::Stay:
        if (target_->restartAsked) {
            hooks_->abort(std::make_exception_ptr(DebugRestart{}));
            resumed = true;
        }
        return;
    case gdb::Resume::Continue:
        hooks_->continueRun();
        resumePending_ = true;
        resumed = true;
        return;
    case gdb::Resume::Step:
        hooks_->step(maskInterrupts_);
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
    client_.write(lastReply_);
}

bool DebugServer::haltRequested() {
    if (!client_.open()) {
        return false;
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
