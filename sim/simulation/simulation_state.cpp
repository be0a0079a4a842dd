// A simulation's state: the loop's own part here, then the board's, the resident's and the
// devices', each written by its owner. Taken between two steps of the loop, where no host
// frame holds any of it; a moment inside a step is reached again by running the state on.
//
// COM1's analog-input module keeps the place the first panelsim gave the one module. The
// ports' part follows only when there is more to keep: a built-in device on another port (or
// of another type on COM1), or bytes on their way on a built-in line.
// So is the last part, the user flash's, the idle hook's and the power's: only a panel that
// uses them (or has lost its power) has it.
#include <algorithm>

#include "sim/base/state_stream.h"
#include "sim/board/board.h"
#include "sim/module/analog_input_device.h"
#include "sim/module/built_in_line.h"
#include "sim/module/device_types.h"
#include "sim/resident/resident_firmware.h"
#include "sim/resident/user_flash.h"
#include "sim/simulation/simulation.h"

namespace panelsim {
namespace {

std::uint32_t touchCode(TouchKind kind) {
    return static_cast<std::uint32_t>(kind);
}

// COM1's analog-input module, in its first place.
Device* firstPlaceDevice(Simulation& sim) {
    PortWiring* com1 = sim.port("COM1");
    Device* d = com1 != nullptr ? com1->device() : nullptr;
    return d != nullptr && d->type() == AnalogInputDevice::kType ? d : nullptr;
}

bool keptInFirstPlace(PortWiring& p) {
    return p.port() == "COM1" && p.device()->type() == AnalogInputDevice::kType &&
           p.device()->idle() && p.builtInLine()->idle();
}

// Whether the next part is this one, reading nothing.
bool nextPartIs(const StateReader& in, std::string_view name) {
    StateReader ahead = in;
    try {
        ahead.tag(name);
        return true;
    } catch (const StateError&) {
        return false;
    }
}

TouchKind touchKind(std::uint32_t code) {
    if (code > static_cast<std::uint32_t>(TouchKind::Up)) {
        throw StateError("state holds an unknown touch");
    }
    return static_cast<TouchKind>(code);
}

} // namespace

std::vector<std::uint8_t> Simulation::saveState(std::uint64_t at) {
    std::vector<std::uint8_t> state;
    saveState(state, at);
    return state;
}

void Simulation::saveState(std::vector<std::uint8_t>& into, std::uint64_t at) {
    StateWriter out(std::move(into));
    out.reserve(lastStateBytes_);
    out.tag("simulation");
    out.u64(std::max(at, now()));
    out.boolean(booted_);
    out.boolean(ended_);
    out.boolean(poweredOff_);
    out.boolean(idleSeen_);
    out.u64(scans_);
    out.u64(beepsSeen_);
    out.u64(touchBeepsSeen_);
    out.u32(backlightSeen_);
    out.u32(ledSeen_);
    out.u64(serialSeenAt_);
    out.u64(serialSeenCount_);
    ConsoleLog::transfer(out, console_);
    PortTraffic::transfer(out, traffic_);
    out.count(touches_.size());
    for (const PendingTouch& t : touches_) {
        out.u64(t.atMicroseconds);
        out.i64(t.x);
        out.i64(t.y);
        out.u32(touchCode(t.kind));
        out.u64(t.order);
        out.boolean(t.releaseAfter.has_value());
        out.u64(t.releaseAfter.value_or(0));
    }
    out.u64(touchOrder_);
    out.count(delivered_.size());
    for (const DeliveredTouch& t : delivered_) {
        out.u64(t.microseconds);
        out.u32(touchCode(t.kind));
        out.i64(t.x);
        out.i64(t.y);
        out.boolean(t.queued);
    }
    // Before start-up the board's part is its memory as loaded (filled with the RAM seed).
    board_->saveState(out);
    if (booted_) {
        resident_->save(out);
    }
    Device* first = firstPlaceDevice(*this);
    out.boolean(first != nullptr);
    if (first != nullptr) {
        first->save(out);
    }
    savePorts(out);
    if (poweredOff_ || resident_->flashOrIdleInUse()) {
        transferPower(out, *this);
    }
    lastStateBytes_ = out.bytes().size();
    into = out.take();
}

void Simulation::restoreState(std::span<const std::uint8_t> state) {
    if (booted_) {
        throw StateError("a state is restored into a simulation that has not started");
    }
    StateReader in(state);
    in.tag("simulation");
    resumeAt_ = in.u64();
    const bool booted = in.boolean();
    ended_ = in.boolean();
    poweredOff_ = in.boolean();
    idleSeen_ = in.boolean();
    scans_ = in.u64();
    beepsSeen_ = in.u64();
    touchBeepsSeen_ = in.u64();
    backlightSeen_ = in.u32();
    ledSeen_ = in.u32();
    serialSeenAt_ = in.u64();
    serialSeenCount_ = static_cast<std::size_t>(in.u64());
    ConsoleLog::transfer(in, console_);
    PortTraffic::transfer(in, traffic_);
    touches_.clear();
    for (std::size_t n = in.count(45); n > 0; --n) {
        PendingTouch t{};
        t.atMicroseconds = in.u64();
        t.x = static_cast<int>(in.i64());
        t.y = static_cast<int>(in.i64());
        t.kind = touchKind(in.u32());
        t.order = in.u64();
        const bool release = in.boolean();
        const std::uint64_t after = in.u64();
        if (release) {
            t.releaseAfter = after;
        }
        touches_.push_back(t);
    }
    touchOrder_ = in.u64();
    delivered_.clear();
    for (std::size_t n = in.count(29); n > 0; --n) {
        DeliveredTouch t;
        t.microseconds = in.u64();
        t.kind = touchKind(in.u32());
        t.x = static_cast<int>(in.i64());
        t.y = static_cast<int>(in.i64());
        t.queued = in.boolean();
        delivered_.push_back(t);
    }
    if (booted) {
        // The tables and entries as boot() makes them; then everything that changed since.
        resident_->install();
    }
    board_->restoreState(in);
    if (booted) {
        resident_->restore(in);
        booted_ = true;
    }
    const bool hadModel = in.boolean();
    if (hadModel) {
        // A run restored with COM1 elsewhere keeps the panel's side only.
        if (Device* first = firstPlaceDevice(*this)) {
            first->restore(in);
        } else {
            AnalogInputDevice ignored;
            ignored.restore(in);
        }
    }
    if (!in.atEnd() && nextPartIs(in, "ports")) {
        restorePorts(in);
    }
    if (in.atEnd()) {
        // Saved by a panel that used neither (or before they were served): as a fresh one's.
        resident_->resetFlashAndIdle();
    } else {
        transferPower(in, *this);
    }
    if (!in.atEnd()) {
        throw StateError("state has bytes after its end");
    }
    board_->tracer().muteBefore(resumeAt_);
}

template <typename Stream, typename Self>
void Simulation::transferPower(Stream& s, Self& self) {
    s.tag("power");
    // When the power went, once it has.
    std::optional<std::uint64_t> off = self.poweredOff_ ? self.cutAt_ : std::nullopt;
    s.optionalU64(off);
    s.check(!off || self.ended_, "a panel without power that runs on");
    s.boolean(self.idleSeen_);
    if constexpr (Stream::kReading) {
        self.poweredOff_ = off.has_value();
        if (off) {
            self.cutAt_ = off;
            self.resident_->flash().setPowerCut(off);
        }
        self.resident_->restoreFlashAndIdle(s);
    } else {
        self.resident_->saveFlashAndIdle(s);
    }
}

void Simulation::savePorts(StateWriter& out) const {
    std::vector<PortWiring*> builtIn;
    bool needed = false;
    for (const auto& p : config_.ports) {
        if (p->device() != nullptr) {
            builtIn.push_back(p.get());
            needed = needed || !keptInFirstPlace(*p);
        }
    }
    if (!needed) {
        return;
    }
    out.tag("ports");
    out.count(builtIn.size());
    for (PortWiring* p : builtIn) {
        out.text(p->port());
        out.text(p->device()->type());
        p->device()->save(out);
        p->device()->saveWire(out);
        p->builtInLine()->save(out);
    }
}

void Simulation::restorePorts(StateReader& in) {
    in.tag("ports");
    for (std::size_t n = in.count(16); n > 0; --n) {
        const std::string name = in.text();
        const std::string type = in.text();
        PortWiring* wired = port(name);
        if (wired != nullptr && wired->device() != nullptr && wired->device()->type() == type) {
            wired->device()->restore(in);
            wired->device()->restoreWire(in);
            wired->builtInLine()->restore(in);
            continue;
        }
        // The port is wired otherwise in this run: the panel's side only, as for COM1.
        const DeviceType* t = findDeviceType(type);
        if (t == nullptr || t->name != type) {
            throw StateError("state holds a device of an unknown type");
        }
        const std::unique_ptr<Device> ignored = t->make({}, {});
        ignored->restore(in);
        ignored->restoreWire(in);
        BuiltInLine line(*ignored);
        line.restore(in);
    }
}

void Simulation::saveStateAt(std::uint64_t at,
                             std::function<void(std::vector<std::uint8_t>)> taken) {
    stateRequest_ = StateRequest{at, std::move(taken), {}};
    if (now() >= at) {
        // Nothing runs before the moment any more: the state as it stands now.
        StateRequest request = std::move(*stateRequest_);
        stateRequest_.reset();
        request.taken(saveState(now()));
    }
}

void Simulation::muteWhile(std::function<bool()> muted) {
    muted_ = muted;
    board_->tracer().muteWhile(std::move(muted));
}

void Simulation::stateBeforeStep() {
    if (onStep_) {
        onStep_();
    }
    if (stateRequest_ && now() < stateRequest_->at) {
        saveState(stateRequest_->last, stateRequest_->at);
    }
}

void Simulation::stateAfterStep() {
    if (stateRequest_ && (now() >= stateRequest_->at || ended_) && !stateRequest_->last.empty()) {
        StateRequest request = std::move(*stateRequest_);
        stateRequest_.reset();
        request.taken(std::move(request.last));
    }
}

} // namespace panelsim
