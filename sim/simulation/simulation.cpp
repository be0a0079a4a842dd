#include "sim/simulation/simulation.h"

#include <algorithm>

#include "sim/board/board.h"
#include "sim/resident/resident_firmware.h"
#include "sim/simulation/image_widget_calls.h"

namespace panelsim {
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

const char* touchName(TouchKind kind) {
    switch (kind) {
    case TouchKind::Down:
        return "down";
    case TouchKind::Move:
        return "move";
    case TouchKind::Up:
        return "up";
    }
    return "?";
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
    }
    return "?";
}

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
        board_->tracer().toFile(config_.tracePath);
    }
    if (config_.instructionLimit != 0) {
        board_->setInstructionLimit(config_.instructionLimit);
    }
    // The resident traces every served call itself, with its own argument counts.
    board_->setTraceServiceCalls(false);
    host_ = std::make_unique<ObservedServiceHost>(*board_, config_.onServiceCall);
    resident_ = std::make_unique<ResidentFirmware>(*board_, *host_, *screen_);
    if (config_.com1) {
        resident_->connectSerial("COM1", config_.com1->line());
    }
    if (config_.widgetCalls == WidgetCalls::Image) {
        imageCalls_ = std::make_unique<ImageWidgetCalls>(*board_);
        resident_->bindWidgetSlots(imageCalls_->slotEntries());
    }
}

Simulation::~Simulation() {
    if (board_) {
        board_->tracer().flush();
    }
}

const SymbolTable& Simulation::symbols() const {
    return board_->symbols();
}

void Simulation::boot() {
    if (booted_) {
        return;
    }
    resident_->install();
    backlightSeen_ = resident_->backlight();
    ledSeen_ = resident_->panelLed();
    // SysTick runs from the moment the platform hands over, start-up included.
    board_->setTickPeriod(config_.tickMicroseconds);
    booted_ = true;
    board_->runReset();
    publishNewEvents();
}

void Simulation::runUntil(std::uint64_t microseconds) {
    stopRequested_ = false;
    drainCommands();
    while (booted_ && !paused_ && !stopRequested_ && now() < microseconds) {
        step(microseconds);
        drainCommands();
    }
}

void Simulation::singleTick() {
    if (!booted_ || board_->tickPeriod() == 0) {
        return;
    }
    const bool wasPaused = paused_;
    paused_ = false;
    const std::uint64_t target = board_->nextTickMicroseconds();
    runUntil(target);
    // Let the loop finish what the tick asked for (a scan, say) before handing back.
    while (queueLength() > 0 || pendingCheckIo() > 0) {
        processQueue();
        board_->deliverDueTicks();
        publishNewEvents();
    }
    paused_ = wasPaused;
}

void Simulation::pause() {
    if (!paused_) {
        paused_ = true;
        emit({SimulationEvent::Kind::Paused, now(), 0, {}});
    }
}

void Simulation::resume() {
    if (paused_) {
        paused_ = false;
        emit({SimulationEvent::Kind::Resumed, now(), 0, {}});
    }
}

void Simulation::touch(int x, int y, TouchKind kind) {
    touches_.push_back({now(), x, y, kind, touchOrder_++});
}

void Simulation::schedulePress(const TouchPress& press) {
    touches_.push_back({press.atMicroseconds, press.x, press.y, TouchKind::Down, touchOrder_++});
    touches_.push_back({press.atMicroseconds + press.holdMicroseconds, press.x, press.y,
                        TouchKind::Up, touchOrder_++});
}

void Simulation::post(Command command) {
    const std::lock_guard lock(commandsMutex_);
    commands_.push_back(std::move(command));
}

void Simulation::subscribe(EventCallback callback) {
    callbacks_.push_back(std::move(callback));
}

std::vector<ProcessVariable> Simulation::variables() {
    return readProcessVariables(*board_, board_->symbols());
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

std::uint64_t Simulation::now() const {
    return board_->clock().microseconds();
}

unsigned Simulation::queueLength() {
    return imageCalls_ ? imageCalls_->queueLength() : resident_->queueLength();
}

std::uint32_t Simulation::pendingCheckIo() {
    return imageCalls_ ? imageCalls_->pendingCheckIo() : resident_->pendingCheckIo();
}

std::uint64_t Simulation::checkIoRuns() const {
    return imageCalls_ ? imageCalls_->checkIoRuns() : resident_->checkIoRuns();
}

void Simulation::processQueue() {
    if (!imageCalls_) {
        resident_->processQueue();
        return;
    }
    // The image's framework sounds its touch beep through the plain beep entry.
    resident_->setBeepsAreTouchBeeps(true);
    struct Restore {
        ResidentFirmware& r;
        ~Restore() { r.setBeepsAreTouchBeeps(false); }
    } restore{*resident_};
    imageCalls_->processQueue();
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
        const auto x = static_cast<std::uint32_t>(p.x);
        const auto y = static_cast<std::uint32_t>(p.y);
        const std::int32_t kept = imageCalls_ ? imageCalls_->pointer(messageFor(p.kind), x, y)
                                              : resident_->pointer(messageFor(p.kind), x, y);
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
    if (queueLength() > 0 || pendingCheckIo() > 0) {
        processQueue();
        // Ticks that fell due while the host served a wait (a serial time-out, say).
        board_->deliverDueTicks();
        publishNewEvents();
        return;
    }
    // Nothing to do: skip idle time to the next tick, touch or the end of the run. With
    // SysTick off there is no next tick (its schedule then points at the past).
    std::uint64_t until = limit;
    if (board_->tickPeriod() != 0) {
        until = std::min(until, board_->nextTickMicroseconds());
    }
    for (const auto& p : touches_) {
        until = std::min(until, p.atMicroseconds);
    }
    board_->advanceIdleTo(std::max(until, now()));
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
    if (resident_->panelLed() != ledSeen_) {
        ledSeen_ = resident_->panelLed();
        emit({SimulationEvent::Kind::PanelLed, t, ledSeen_, {}});
    }
    const auto& records = resident_->serialRecords();
    const bool grown = records.size() != serialSeenCount_;
    if (!records.empty() && (grown || records.back().startMicroseconds != serialSeenAt_)) {
        for (const auto& r : records) {
            if (r.startMicroseconds > serialSeenAt_) {
                if (board_->tracer().enabled()) {
                    board_->trace({{"kind", "serial"},
                                   {"port", r.port},
                                   {"start_us", r.startMicroseconds},
                                   {"request", r.request},
                                   {"reply", r.exchange.reply},
                                   {"timed_out", r.exchange.timedOut},
                                   {"elapsed_us", r.exchange.elapsedMicroseconds},
                                   {"accepted", r.accepted}});
                }
                std::string detail = r.port + " > " + r.request + " < " +
                                     (r.exchange.timedOut ? "(time-out)" : r.exchange.reply);
                emit({SimulationEvent::Kind::SerialExchange, r.startMicroseconds,
                      r.accepted ? 1u : 0u, std::move(detail)});
            }
        }
        serialSeenAt_ = records.back().startMicroseconds;
        serialSeenCount_ = records.size();
    }
    const std::uint64_t runs = checkIoRuns();
    while (scans_ < runs) {
        ++scans_;
        if (board_->tracer().enabled()) {
            nlohmann::json vars = nlohmann::json::object();
            for (const auto& v : variables()) {
                vars[v.name] = v.value;
            }
            board_->trace({{"kind", "scan"}, {"scan", scans_}, {"variables", vars}});
        }
        emit({SimulationEvent::Kind::Scan, t, static_cast<std::uint32_t>(scans_), {}});
    }
}

void Simulation::emit(const SimulationEvent& event) {
    // Scans and serial exchanges have trace records of their own.
    const bool ownRecord = event.kind == SimulationEvent::Kind::Scan ||
                           event.kind == SimulationEvent::Kind::SerialExchange;
    if (!ownRecord && board_->tracer().enabled()) {
        board_->trace(
            {{"kind", "event"}, {"event", eventName(event.kind)}, {"value", event.value}});
    }
    for (const auto& callback : callbacks_) {
        callback(event);
    }
}

} // namespace panelsim
