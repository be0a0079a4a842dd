#include "sim/simulation/simulation.h"

#include <algorithm>
#include <iterator>

#include "sim/board/board.h"
#include "sim/board/fault_report.h"
#include "sim/module/module_exchange.h"
#include "sim/resident/flash_store.h"
#include "sim/resident/resident_firmware.h"
#include "sim/resident/user_flash.h"
#include "sim/simulation/recording.h"

namespace panelsim {

std::uint64_t runawayInstructionLimit(std::uint64_t runMicroseconds) {
    constexpr std::uint64_t kShortest = 10'000;
    return std::min(std::max(runMicroseconds, kShortest) * VirtualClock::kCyclesPerMicrosecond,
                    Board::kDefaultInstructionLimit);
}
namespace {

constexpr std::uint32_t messageFor(TouchKind kind) {
    switch (kind) {
    case TouchKind::Down:
        return 2; // MSG_PTR_DOWN
    case TouchKind::Move:
        return 3; // MSG_PTR_MOVE
    case TouchKind::Up:
        return 4; // MSG_PTR_UP
    }
    return 3;
}

const char* eventName(SimulationEvent::Kind kind) {
    switch (kind) {
    case SimulationEvent::Kind::Beep:
        return "beep";
    case SimulationEvent::Kind::Backlight:
        return "backlight";
    case SimulationEvent::Kind::PanelLed:
        return "panel_led";
    case SimulationEvent::Kind::Scan:
        return "scan";
    case SimulationEvent::Kind::SerialExchange:
        return "serial";
    case SimulationEvent::Kind::Paused:
        return "paused";
    case SimulationEvent::Kind::Resumed:
        return "resumed";
    case SimulationEvent::Kind::Touch:
        return "touch";
    case SimulationEvent::Kind::Halted:
        return "halted";
    case SimulationEvent::Kind::Console:
        return "console";
    case SimulationEvent::Kind::Idle:
        return "idle";
    case SimulationEvent::Kind::PowerOff:
        return "power_off";
    }
    return "?";
}

// Thrown through the guest's calls when it waits past the end of the run.
struct EndedInDelay {
    std::uint64_t askedMicroseconds;
};

} // namespace

// Hands the resident the board's served entries, with the observer in front of each handler.
class ObservedServiceHost final : public ServiceHost {
  public:
    using Observer = std::function<void(const std::string&, ServiceCall&)>;
    ObservedServiceHost(ServiceHost& inner, Observer observer)
        : inner_(inner), observer_(std::move(observer)) {}

    GuestAddress serve(std::string name, ServiceHandler handler) override {
        if (!observer_) {
            return inner_.serve(std::move(name), std::move(handler));
        }
        auto wrapped = [this, name, handler = std::move(handler)](ServiceCall& call) {
            observer_(name, call);
            return handler(call);
        };
        return inner_.serve(std::move(name), std::move(wrapped));
    }
    GuestAddress serveLeaf(std::string name, ServiceHandler handler) override {
        if (observer_) {
            // What the observer does with the call is its own business: served as any other.
            return serve(std::move(name), std::move(handler));
        }
        return inner_.serveLeaf(std::move(name), std::move(handler));
    }
    GuestAddress allocate(std::size_t bytes, std::size_t alignment) override {
        return inner_.allocate(bytes, alignment);
    }

  private:
    ServiceHost& inner_;
    Observer observer_;
};

Simulation::Simulation(SimulationConfig config)
    : config_(std::move(config)), screen_(std::make_unique<FrameBuffer>()),
      board_(Board::fromElf(config_.elf, config_.ramSeed)) {
    if (config_.traceToMemory) {
        board_->tracer().toMemory();
    } else if (!config_.tracePath.empty()) {
        board_->tracer().toFile(config_.tracePath, config_.traceAppend);
        board_->tracer().setCompactTicks(config_.traceCompactTicks);
    }
    if (config_.instructionLimit != 0) {
        board_->setInstructionLimit(config_.instructionLimit);
    }
    if (!config_.consolePath.empty()) {
        console_.toFile(config_.consolePath);
    }
    board_->setConsoleListener([this](const ConsoleOutput& output) { heard(output); });
    // The resident traces every served call itself, with its own argument counts.
    board_->setTraceServiceCalls(false);
    variableReader_ = std::make_unique<ProcessVariableReader>(board_->symbols());
    host_ = std::make_unique<ObservedServiceHost>(*board_, config_.onServiceCall);
    resident_ = std::make_unique<ResidentFirmware>(*board_, *host_, *screen_);
    auto& ports = config_.ports;
    std::erase(ports, nullptr);
    for (const auto& p : ports) {
        if (!portIndex(p->port())) {
            throw std::runtime_error("no serial port '" + p->port() + "' (COM1 to COM4)");
        }
    }
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) {
        return *portIndex(a->port()) < *portIndex(b->port());
    });
    for (std::size_t i = 1; i < ports.size(); ++i) {
        if (*portIndex(ports[i]->port()) == *portIndex(ports[i - 1]->port())) {
            throw std::runtime_error(ports[i]->port() + " is wired twice");
        }
    }
    for (const auto& p : ports) {
        // While recording, the port's bytes and its exchanges are each written as they go;
        // the exchanges run on the line itself, so that their bytes are not written twice.
        SerialLine* line = &p->line();
        ModuleExchanger* exchanger = &p->exchanger();
        if (config_.recorder != nullptr) {
            recordedLines_.push_back(
                std::make_unique<RecordingLine>(*line, *config_.recorder, p->port()));
            line = recordedLines_.back().get();
            recorded_.push_back(
                std::make_unique<RecordingExchanger>(*exchanger, *config_.recorder, p->port()));
            exchanger = recorded_.back().get();
        }
        resident_->connectSerial(p->port(), *line, *exchanger);
    }
    if (config_.flash) {
        resident_->useFlashStore(*config_.flash);
    }
    resident_->flash().setSeed(config_.powerCutSeed);
    resident_->setDelayWait([this](std::uint64_t us) { waitInDelay(us); });
    resident_->setRunEnd([this] { return std::min(end_, cutAt_.value_or(end_)); });
    if (config_.imageWidgetCalls) {
        resident_->useImageWidgetCalls(
            [this](std::string_view name) -> std::optional<GuestAddress> {
                const auto s = board_->symbols().find(name);
                return s ? std::optional(s->entry()) : std::nullopt;
            });
    }
}

void Simulation::waitInDelay(std::uint64_t microseconds) {
    VirtualClock& clock = board_->clock();
    const std::uint64_t t = clock.microseconds();
    const std::uint64_t stop = std::min(end_, cutAt_.value_or(end_));
    if (microseconds <= stop - std::min(t, stop)) {
        clock.advanceMicroseconds(microseconds);
        return;
    }
    clock.advanceMicroseconds(stop - std::min(t, stop));
    if (cutAt_ && *cutAt_ <= end_) {
        throw PowerCut{*cutAt_};
    }
    throw EndedInDelay{microseconds};
}

void Simulation::powerCutAt(std::uint64_t microseconds) {
    if (poweredOff_) {
        return;
    }
    cutAt_ = std::max(microseconds, now());
    resident_->flash().setPowerCut(cutAt_);
}

UserFlash& Simulation::flash() {
    return resident_->flash();
}

void Simulation::powerOff() {
    if (poweredOff_) {
        return;
    }
    ended_ = true;
    poweredOff_ = true;
    if (board_->tracer().enabled()) {
        board_->trace({{"kind", "power"}, {"what", "cut"}, {"cut_us", cutAt_.value_or(now())}});
    }
    publishNewEvents();
    emit({SimulationEvent::Kind::PowerOff, cutAt_.value_or(now()), 0, {}});
}

template <typename Work>
void Simulation::platformWork(const char* what, Work work) {
    try {
        work();
    } catch (const PowerCut&) {
        board_->dropOverdueTicks();
        powerOff();
    } catch (const EndedInDelay& e) {
        board_->dropOverdueTicks();
        ended_ = true;
        if (board_->tracer().enabled()) {
            board_->trace({{"kind", "resident"},
                           {"what", "the run ends inside a delay"},
                           {"us", e.askedMicroseconds}});
        }
        publishNewEvents();
    } catch (const GuestFault& e) {
        // Found by the platform's own loop, outside any guest call: no instruction of the
        // image is at fault, so the report names the loop's step.
        FaultReport r;
        r.kind = FaultKind::BadServiceArgument;
        r.message = std::string(what) + ": " + e.what();
        for (int i = 0; i < 16; ++i) {
            r.registers[static_cast<std::size_t>(i)] = board_->reg(i);
        }
        r.pc = r.registers[15];
        r.pcSymbol = "platform loop";
        r.lrSymbol = "platform loop";
        r.xpsr = board_->xpsr();
        r.timeMicroseconds = now();
        r.instructions = board_->instructions();
        r.lastServiceCalls = board_->tracer().lastServiceCalls();
        board_->trace(r.toJson());
        throw GuestCrash(std::move(r));
    }
}

Simulation::~Simulation() {
    if (board_) {
        console_.flush(board_->tracer());
        board_->tracer().flush();
    }
}

void Simulation::flushConsole() {
    console_.flush(board_->tracer());
}

void Simulation::heard(const ConsoleOutput& output) {
    // A stretch told already is kept all the same: the text stays where it is in the run.
    console_.take(output, board_->tracer(), silent(output.microseconds));
    emit({SimulationEvent::Kind::Console, output.microseconds, output.channel,
          std::string(output.bytes)});
}

const SymbolTable& Simulation::symbols() const {
    return board_->symbols();
}

void Simulation::boot() {
    if (booted_) {
        return;
    }
    stateBeforeStep();
    resident_->install();
    backlightSeen_ = resident_->backlight();
    ledSeen_ = resident_->panelLed();
    // SysTick runs from the moment the platform hands over, start-up included.
    board_->setTickPeriod(config_.tickMicroseconds);
    booted_ = true;
    platformWork("reset", [this] { board_->runReset(); });
    if (config_.imageWidgetCalls) {
        countImageScans();
    }
    publishNewEvents();
    stateAfterStep();
}

void Simulation::countImageScans() {
    // The image's processing calls its null-widget procedure itself: count a scan where it
    // runs, so that one a tick asks for during the processing counts too.
    if (const auto slot = board_->symbols().find("pfnNullWidgetMsgProc")) {
        if (const GuestAddress proc = board_->read32(slot->address) & ~1u; proc != 0) {
            board_->onExecute(proc, [this] { ++imageScans_; });
        }
    }
}

void Simulation::runUntil(std::uint64_t microseconds) {
    stopRequested_ = false;
    if (!booted_) {
        // A front-end that starts serving before the panel powers on (a live view under a
        // debugger, which halts inside start-up) leaves the boot to the first run.
        boot();
    }
    drainCommands();
    // A power cut given between two steps (a front end's control) counts from the next one.
    const auto until = [&] { return std::min(microseconds, cutAt_.value_or(microseconds)); };
    while (booted_ && !ended_ && !paused_ && !stopRequested_ && now() < until()) {
        stateBeforeStep();
        platformWork("platform loop", [&] { step(until()); });
        stateAfterStep();
        drainCommands();
    }
    if (booted_ && !ended_ && cutAt_ && now() >= *cutAt_) {
        powerOff();
    }
}

void Simulation::singleTick() {
    if (!booted_ || ended_ || board_->tickPeriod() == 0) {
        return;
    }
    noteInput("control", {{"control", "step"}});
    const bool wasPaused = paused_;
    paused_ = false;
    const std::uint64_t target = board_->nextTickMicroseconds();
    runUntil(target);
    // Let the loop finish what the tick asked for (a scan, say) before handing back; a busy
    // image that never lets the queue empty gets until the next tick.
    const std::uint64_t nextTick = board_->nextTickMicroseconds();
    while (!ended_ && now() < nextTick &&
           (resident_->queueLength() > 0 || resident_->pendingCheckIo() > 0)) {
        platformWork("platform loop", [this] {
            resident_->processQueue();
            board_->deliverDueTicks();
        });
        publishNewEvents();
    }
    paused_ = wasPaused;
}

void Simulation::noteInput(const std::string& kind, nlohmann::json fields) {
    if (config_.recorder != nullptr) {
        config_.recorder->input(kind, now(), std::move(fields));
    }
}

void Simulation::pause() {
    noteInput("control", {{"control", "pause"}});
    if (!paused_) {
        paused_ = true;
        emit({SimulationEvent::Kind::Paused, now(), 0, {}});
    }
}

void Simulation::resume() {
    noteInput("control", {{"control", "resume"}});
    if (paused_) {
        paused_ = false;
        emit({SimulationEvent::Kind::Resumed, now(), 0, {}});
    }
}

void Simulation::debuggerHalted(bool halted) {
    emit({SimulationEvent::Kind::Halted, now(), halted ? 1u : 0u, {}});
}

void Simulation::touch(int x, int y, TouchKind kind) {
    touches_.push_back({now(), x, y, kind, touchOrder_++, std::nullopt});
}

void Simulation::schedulePress(const TouchPress& press) {
    // A press due during start-up is delivered when start-up returns; it is held from then.
    touches_.push_back({press.atMicroseconds, press.x, press.y, TouchKind::Down, touchOrder_++,
                        press.holdMicroseconds});
}

void Simulation::post(Command command) {
    const std::lock_guard lock(commandsMutex_);
    commands_.push_back(std::move(command));
}

void Simulation::subscribe(EventCallback callback) {
    callbacks_.push_back(std::move(callback));
}

std::optional<VariableTable> Simulation::variableTable() {
    return findVariableTable(*board_, board_->symbols());
}

std::vector<ProcessVariable> Simulation::variables() {
    return variableReader_->read(*board_);
}

std::vector<WidgetInfo> Simulation::widgets() {
    const auto root = board_->symbols().find("g_sRoot");
    if (!root) {
        return {};
    }
    return readWidgetTree(*board_, board_->symbols(), root->address);
}

SimulationCounters Simulation::counters() const {
    SimulationCounters c;
    c.microseconds = board_->clock().microseconds();
    c.instructions = board_->instructions();
    c.ticks = board_->ticksDelivered();
    c.scans = scans_;
    c.beeps = resident_->beepCount();
    c.touchBeeps = resident_->touchBeepCount();
    c.flushes = resident_->flushCount();
    return c;
}

PortWiring* Simulation::port(std::string_view name) {
    const auto index = portIndex(name);
    for (const auto& p : config_.ports) {
        if (index && portIndex(p->port()) == index) {
            return p.get();
        }
    }
    return nullptr;
}

void Simulation::advanceLines() {
    for (const auto& p : config_.ports) {
        p->line().advanceTo(now());
    }
}

std::optional<std::uint64_t> Simulation::nextDeviceDue() const {
    std::optional<std::uint64_t> next;
    for (const auto& p : config_.ports) {
        if (const auto due = p->line().nextDueMicroseconds(); due && (!next || *due < *next)) {
            next = due;
        }
    }
    return next;
}

std::uint64_t Simulation::now() const {
    return board_->clock().microseconds();
}

void Simulation::drainCommands() {
    while (true) {
        Command command;
        {
            const std::lock_guard lock(commandsMutex_);
            if (commands_.empty()) {
                return;
            }
            command = std::move(commands_.front());
            commands_.pop_front();
        }
        command(*this);
    }
}

void Simulation::feedDueTouches() {
    // Due touches go in the order they were given; equal times keep their order.
    std::vector<PendingTouch> due;
    const std::uint64_t t = now();
    std::erase_if(touches_, [&](const PendingTouch& p) {
        if (p.atMicroseconds <= t) {
            due.push_back(p);
            return true;
        }
        return false;
    });
    std::sort(due.begin(), due.end(), [](const PendingTouch& a, const PendingTouch& b) {
        return a.atMicroseconds != b.atMicroseconds ? a.atMicroseconds < b.atMicroseconds
                                                    : a.order < b.order;
    });
    for (const auto& p : due) {
        if (p.releaseAfter) {
            touches_.push_back(
                {t + *p.releaseAfter, p.x, p.y, TouchKind::Up, touchOrder_++, std::nullopt});
        }
        // Recorded as delivered, whoever gave it (a live view, --touch, a press's release).
        noteInput("touch", {{"touch", touchName(p.kind)}, {"x", p.x}, {"y", p.y}});
        const std::int32_t kept = resident_->pointer(
            messageFor(p.kind), static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y));
        delivered_.push_back({t, p.kind, p.x, p.y, kept != 0});
        if (delivered_.size() > kTouchesKept) {
            delivered_.pop_front();
        }
        emit({SimulationEvent::Kind::Touch, t, 0, {}});
        if (!board_->tracer().enabled()) {
            continue;
        }
        board_->trace({{"kind", "touch"},
                       {"touch", touchName(p.kind)},
                       {"x", p.x},
                       {"y", p.y},
                       {"queued", kept}});
    }
}

void Simulation::step(std::uint64_t limit) {
    feedDueTouches();
    if (resident_->runLcdIdle()) {
        board_->deliverDueTicks();
        publishNewEvents();
    }
    if (resident_->queueLength() > 0 || resident_->pendingCheckIo() > 0) {
        const bool emptied = resident_->processQueue();
        // Ticks that fell due while the host served a wait (a serial time-out, say).
        board_->deliverDueTicks();
        publishNewEvents();
        if (emptied) {
            return;
        }
        // A busy image (its procedures keep queueing) gets one pass per tick, so that virtual
        // time moves on at the pace of the ticks rather than of the messages.
    }
    // Nothing to do: skip idle time to the next touch or the end of the run, running the
    // ticks that fall due meanwhile; the board hands back early after a tick that made a
    // served call, which may have left work for the loop.
    std::uint64_t until = limit;
    for (const auto& p : touches_) {
        until = std::min(until, p.atMicroseconds);
    }
    if (const auto idle = resident_->lcdIdleDeadline()) {
        until = std::min(until, *idle);
    }
    // A device that acts on its own schedule (a master polling the panel) wakes the loop.
    if (const auto due = nextDeviceDue()) {
        until = std::min(until, std::max(*due, now()));
    }
    if (config_.imageWidgetCalls) {
        // The image's own queue add makes no served call, so the board cannot tell a tick that
        // left work from one that did not: hand over one tick at a time.
        if (board_->tickPeriod() != 0) {
            until = std::min(until, board_->nextTickMicroseconds());
        }
        board_->advanceIdleTo(std::max(until, now()));
    } else {
        board_->runIdleTo(std::max(until, now()));
    }
    advanceLines();
    publishNewEvents();
}

void Simulation::publishNewEvents() {
    const std::uint64_t t = now();
    const std::uint64_t beeps = resident_->beepCount();
    const std::uint64_t touchBeeps = resident_->touchBeepCount();
    for (; touchBeepsSeen_ < touchBeeps; ++touchBeepsSeen_) {
        emit({SimulationEvent::Kind::Beep, t, 1, "touch"});
    }
    const std::uint64_t plainBeeps = beeps - touchBeeps;
    for (; beepsSeen_ < plainBeeps; ++beepsSeen_) {
        emit({SimulationEvent::Kind::Beep, t, 0, {}});
    }
    if (resident_->backlight() != backlightSeen_) {
        backlightSeen_ = resident_->backlight();
        emit({SimulationEvent::Kind::Backlight, t, backlightSeen_, {}});
    }
    if (resident_->lcdIdle() != idleSeen_) {
        idleSeen_ = resident_->lcdIdle();
        emit({SimulationEvent::Kind::Idle, t, idleSeen_ ? 1u : 0u, {}});
    }
    if (resident_->panelLed() != ledSeen_) {
        ledSeen_ = resident_->panelLed();
        emit({SimulationEvent::Kind::PanelLed, t, ledSeen_, {}});
    }
    const auto& records = resident_->serialRecords();
    const bool grown = records.size() != serialSeenCount_;
    if (!records.empty() && (grown || records.back().startMicroseconds != serialSeenAt_)) {
        // The records are in time order: the new ones are those after the last one seen.
        auto first = records.end();
        while (first != records.begin() && std::prev(first)->startMicroseconds > serialSeenAt_) {
            --first;
        }
        for (; first != records.end(); ++first) {
            const SerialRecord& r = *first;
            traffic_.add(r.port, r.request, r.exchange.reply);
            if (board_->tracer().writes(t)) {
                TraceLine(board_->tracer(), t)
                    .flag("accepted", r.accepted)
                    .number("elapsed_us", r.exchange.elapsedMicroseconds)
                    .text("kind", "serial")
                    .text("port", r.port)
                    .text("reply", r.exchange.reply)
                    .text("request", r.request)
                    .number("start_us", r.startMicroseconds)
                    .flag("timed_out", r.exchange.timedOut);
            }
            std::string detail = r.port + " > " + r.request + " < " +
                                 (r.exchange.timedOut ? "(time-out)" : r.exchange.reply);
            emit({SimulationEvent::Kind::SerialExchange, r.startMicroseconds, r.accepted ? 1u : 0u,
                  std::move(detail)});
        }
        serialSeenAt_ = records.back().startMicroseconds;
        serialSeenCount_ = records.size();
    }
    const std::uint64_t runs = config_.imageWidgetCalls ? imageScans_ : resident_->checkIoRuns();
    while (scans_ < runs) {
        ++scans_;
        if (board_->tracer().writes(t)) {
            const std::vector<ProcessVariable>& read = variableReader_->read(*board_);
            const std::vector<std::size_t>& order = variableReader_->byName();
            if (scanKeysRevision_ != variableReader_->namesRevision()) {
                scanKeysRevision_ = variableReader_->namesRevision();
                scanKeys_.clear();
                for (const std::size_t i : order) {
                    scanKeys_.push_back(JsonLine::keyText(read[i].name));
                }
            }
            scanVariables_.clear();
            for (std::size_t k = 0; k < order.size(); ++k) {
                scanVariables_.push_back({scanKeys_[k], read[order[k]].value});
            }
            TraceLine(board_->tracer(), t)
                .text("kind", "scan")
                .number("scan", scans_)
                .keyedNumbers("variables", scanVariables_);
        }
        emit({SimulationEvent::Kind::Scan, t, static_cast<std::uint32_t>(scans_), {}});
    }
}

void Simulation::emit(const SimulationEvent& event) {
    // Scans, serial exchanges and touches have trace records of their own; a debugger's
    // halts none.
    const bool ownRecord = event.kind == SimulationEvent::Kind::Scan ||
                           event.kind == SimulationEvent::Kind::SerialExchange ||
                           event.kind == SimulationEvent::Kind::Touch ||
                           event.kind == SimulationEvent::Kind::Halted ||
                           event.kind == SimulationEvent::Kind::Console;
    if (!ownRecord && board_->tracer().enabled()) {
        board_->trace(
            {{"kind", "event"}, {"event", eventName(event.kind)}, {"value", event.value}});
    }
    if (silent(event.microseconds)) {
        return; // the restored run is going over what the saved one has told already
    }
    for (const auto& callback : callbacks_) {
        callback(event);
    }
}

bool Simulation::silent(std::uint64_t microseconds) const {
    return microseconds < resumeAt_ || (muted_ && muted_());
}

} // namespace panelsim
