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
#include <limits>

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

// Times no run reaches (the longest is 1e9 s), so that a time plus a hold cannot overflow.
constexpr std::uint64_t kLatestMicroseconds = std::uint64_t{1} << 55;
constexpr std::size_t kMaxPortName = 4;  // "COM1"
constexpr std::size_t kMaxTypeName = 32; // of a device type

// COM1's analog-input module, in its first place.
Device* firstPlaceDevice(Simulation& sim) {
    PortWiring* com1 = sim.port("COM1");
    Device* d = com1 != nullptr ? com1->device() : nullptr;
    return d != nullptr && d->type() == AnalogInputDevice::kType ? d : nullptr;
}

bool keptInFirstPlace(const PortWiring& p) {
    return p.port() == "COM1" && p.device()->type() == AnalogInputDevice::kType &&
           p.device()->idle() && const_cast<PortWiring&>(p).builtInLine()->idle();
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

} // namespace

template <typename Stream>
void Simulation::transfer(Stream& s, std::uint64_t at) {
    constexpr bool kReading = Stream::kReading;
    s.tag("simulation");
    std::uint64_t moment = kReading ? 0 : std::max(at, now());
    s.u64(moment, atMost(kLatestMicroseconds, "moment"));
    bool booted = booted_;
    s.boolean(booted);
    s.boolean(ended_);
    s.boolean(poweredOff_);
    s.boolean(idleSeen_);
    s.u64(scans_);
    s.u64(beepsSeen_);
    s.u64(touchBeepsSeen_);
    s.u32(backlightSeen_);
    s.u32(ledSeen_);
    s.u64(serialSeenAt_);
    s.u64(serialSeenCount_, atMost(ResidentFirmware::kHistoryLength, "count of serial records"));
    ConsoleLog::transfer(s, console_);
    PortTraffic::transfer(s, traffic_);
    s.sequence(touches_, {std::numeric_limits<std::size_t>::max(), "touches to come", 45},
               [&](auto& t) {
                   s.u64(t.atMicroseconds, atMost(kLatestMicroseconds, "touch time"));
                   s.i64(t.x);
                   s.i64(t.y);
                   s.enumeration(t.kind, TouchKind::Up, "touch");
                   s.u64(t.order);
                   // A press's hold ends before any time a run reaches.
                   s.optionalU64(t.releaseAfter, atMost(kLatestMicroseconds, "touch hold"));
                   s.check(!t.releaseAfter || t.kind == TouchKind::Down,
                           "a release held after a touch other than a press");
               });
    s.u64(touchOrder_);
    for (const auto& t : touches_) {
        s.check(t.order < touchOrder_, "a touch numbered past the touches given");
    }
    std::uint64_t earliest = 0;
    s.sequence(delivered_, {kTouchesKept, "delivered touches", 29}, [&](auto& t) {
        s.u64(t.microseconds, atLeast(earliest, "delivered touch time"));
        earliest = t.microseconds;
        s.enumeration(t.kind, TouchKind::Up, "touch");
        s.i64(t.x);
        s.i64(t.y);
        s.boolean(t.queued);
    });
    if constexpr (kReading) {
        if (booted) {
            // The tables and entries as boot() makes them; then everything that changed since.
            resident_->install();
        }
    }
    // Before start-up the board's part is its memory as loaded (filled with the RAM seed).
    if constexpr (kReading) {
        board_->restoreState(s);
    } else {
        board_->saveState(s);
    }
    if (booted) {
        s.part(*resident_);
    }
    // COM1's analog-input module in its first place; a run restored with COM1 elsewhere
    // keeps the panel's side only.
    Device* first = firstPlaceDevice(*this);
    bool hadFirst = first != nullptr;
    s.boolean(hadFirst);
    if constexpr (kReading) {
        restoredDevices_.clear();
        if (hadFirst) {
            restoredDevices_.emplace_back("COM1", AnalogInputDevice::kType);
            AnalogInputDevice ignored;
            s.part(first != nullptr ? *first : static_cast<Device&>(ignored));
        }
        resumeAt_ = moment;
        booted_ = booted;
        if (!s.atEnd() && nextPartIs(s, "ports")) {
            restorePorts(s);
        }
        if (s.atEnd()) {
            // Saved by a panel that used neither (or before they were served): as a fresh one's.
            s.check(!poweredOff_, "a power cut without its part");
            resident_->resetFlashAndIdle();
        } else {
            transferPower(s, *this);
        }
    } else {
        if (first != nullptr) {
            s.part(*first);
        }
        savePorts(s);
        if (poweredOff_ || resident_->flashOrIdleInUse()) {
            transferPower(s, *this);
        }
    }
}

std::vector<std::uint8_t> Simulation::saveState(std::uint64_t at) {
    StateWriter out;
    out.reserve(lastStateBytes_);
    transfer(out, at);
    lastStateBytes_ = out.bytes().size();
    return out.take();
}

void Simulation::keepState(SavedState& into, std::uint64_t at) {
    StateWriter out(std::move(into));
    transfer(out, at);
    into = out.takeSaved();
}

void Simulation::restoreState(const SavedState& state) {
    state.flatten(flatState_);
    restoreState(flatState_);
}

void Simulation::restoreState(std::span<const std::uint8_t> state) {
    if (booted_) {
        throw StateError("a state can only be restored into a simulation that has not started yet");
    }
    StateReader in(state);
    transfer(in, 0);
    if (!in.atEnd()) {
        throw StateError("state has bytes after its end");
    }
    // What the loop had told of the devices lags what they did by at most one step's work
    // (none at all between steps, some after a fault inside one): never ahead, never by more
    // than the devices' history holds.
    const std::uint64_t now = this->now();
    in.check(resumeAt_ >= now, "a moment before its own clock");
    in.check(serialSeenAt_ <= now, "a serial exchange seen later than now");
    for (const auto& t : delivered_) {
        in.check(t.microseconds <= now, "a touch delivered later than now");
    }
    if (booted_) {
        constexpr std::uint64_t kLag = ResidentFirmware::kHistoryLength;
        const std::uint64_t beeps = resident_->beepCount();
        const std::uint64_t touchBeeps = resident_->touchBeepCount();
        const std::uint64_t runs = config_.imageWidgetCalls ? scans_ : resident_->checkIoRuns();
        in.check(touchBeepsSeen_ <= touchBeeps && touchBeeps - touchBeepsSeen_ <= kLag &&
                     beepsSeen_ <= beeps - touchBeeps && beeps - touchBeeps - beepsSeen_ <= kLag,
                 "beeps told that the devices did not make");
        in.check(scans_ <= runs && runs - scans_ <= kLag, "scans told that the panel did not run");
        in.check(serialSeenCount_ <= resident_->serialRecords().size(),
                 "serial records told that the ports do not hold");
        if (config_.imageWidgetCalls) {
            // Every run of the image's null-widget procedure had been told.
            imageScans_ = scans_;
            countImageScans();
        }
    } else {
        in.check(scans_ == 0 && beepsSeen_ == 0 && touchBeepsSeen_ == 0 && serialSeenCount_ == 0,
                 "events of a panel that had not started");
    }
    board_->tracer().muteBefore(resumeAt_);
}

template <typename Stream, typename Self>
void Simulation::transferPower(Stream& s, Self& self) {
    s.tag("power");
    // When the power went, once it has.
    std::optional<std::uint64_t> off = self.poweredOff_ ? self.cutAt_ : std::nullopt;
    s.optionalU64(off, atMost(kLatestMicroseconds, "power cut time"));
    s.check(!off || self.ended_, "a panel without power that runs on");
    s.check(off.has_value() == self.poweredOff_, "a power cut that the loop did not see");
    // Told in the loop's part too: the two must agree.
    bool idle = self.idleSeen_;
    s.boolean(idle);
    s.check(idle == self.idleSeen_, "the panel idle and not idle at once");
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
    std::vector<const PortWiring*> builtIn;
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
    for (const PortWiring* p : builtIn) {
        auto& wired = const_cast<PortWiring&>(*p);
        out.text(p->port(), kMaxPortName);
        out.text(p->device()->type(), kMaxTypeName);
        out.part(*p->device());
        p->device()->saveWire(out);
        out.part(*wired.builtInLine());
    }
}

void Simulation::restorePorts(StateReader& in) {
    in.tag("ports");
    std::vector<std::string> names;
    in.sequence(names, {kPortCount, "ports with devices", 16}, [&](std::string& name) {
        std::string type;
        in.text(name, kMaxPortName);
        in.text(type, kMaxTypeName);
        in.check(portIndex(name).has_value() && portName(*portIndex(name)) == name,
                 "a device on a port other than COM1 to COM4");
        // (COM1's module is here again when it has its first place too: the same one.)
        in.check(std::find(names.begin(), names.end(), name) == names.end(),
                 "two devices on one port");
        std::erase_if(restoredDevices_, [&](const auto& d) { return d.first == name; });
        restoredDevices_.emplace_back(name, type);
        PortWiring* wired = port(name);
        if (wired != nullptr && wired->device() != nullptr && wired->device()->type() == type) {
            in.part(*wired->device());
            wired->device()->restoreWire(in);
            in.part(*wired->builtInLine());
            return;
        }
        // The port is wired otherwise in this run: the panel's side only, as for COM1.
        const DeviceType* t = findDeviceType(type);
        if (t == nullptr || t->name != type) {
            throw StateError("state holds a device of an unknown type");
        }
        const std::unique_ptr<Device> ignored = t->make({}, {});
        in.part(*ignored);
        ignored->restoreWire(in);
        BuiltInLine line(*ignored);
        in.part(line);
    });
}

std::vector<std::string> Simulation::restoredWiringNotes() const {
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < kPortCount; ++i) {
        const std::string name = portName(i);
        std::string saved;
        for (const auto& [port, type] : restoredDevices_) {
            if (port == name) {
                saved = type;
            }
        }
        std::string now;
        for (const auto& p : config_.ports) {
            if (p->port() == name && p->device() != nullptr) {
                now = std::string(p->device()->type());
            }
        }
        if (saved == now) {
            continue;
        }
        if (saved.empty()) {
            notes.push_back(name +
                            ": the state was saved with a peer on this port, not a built-in "
                            "device: the " +
                            now + " device goes on from its own configuration");
        } else if (now.empty()) {
            notes.push_back(name + ": the state was saved with a built-in " + saved +
                            " device on this port: the panel goes on talking to this run's peer");
        } else {
            notes.push_back(name + ": the state was saved with a built-in " + saved +
                            " device on this port, not " + now + ": the " + now +
                            " device goes on from its own configuration");
        }
    }
    return notes;
}

void Simulation::saveStateAt(std::uint64_t at,
                             std::function<void(std::vector<std::uint8_t>)> taken) {
    stateRequest_ = StateRequest{at, std::move(taken), {}, 0};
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
    if (!stateRequest_ || now() >= stateRequest_->at) {
        return;
    }
    // Far from the moment, one state a second is enough to come back to; close to it, the
    // state before each step, so that a restored run goes over one step at most.
    StateRequest& r = *stateRequest_;
    const std::uint64_t t = now();
    if (r.last.empty() || t + kStateWindowMicroseconds >= r.at ||
        t >= r.lastAt + kStateWindowMicroseconds) {
        keepState(r.last, r.at);
        r.lastAt = t;
    }
}

void Simulation::stateAfterStep() {
    if (stateRequest_ && (now() >= stateRequest_->at || ended_) && !stateRequest_->last.empty()) {
        StateRequest request = std::move(*stateRequest_);
        stateRequest_.reset();
        request.taken(request.last.flat());
    }
}

} // namespace panelsim
