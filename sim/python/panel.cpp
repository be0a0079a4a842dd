/*
 * Turns a set of options into a wired, booted simulation, then lets a caller run it, touch its
 * screen, command its devices, reach its memory, and save or restore it. The constructor checks
 * the options and calls build() and boot(); restore() goes through the same build() with a saved
 * state laid on before boot(). run() advances virtual time in slices, which events cut short
 * through the shared watching_ and sawEvent_ flags. A guest crash is kept in crash_, and later
 * runs throw it again until a restore() succeeds. pressed_ and touchEndsAt_ keep touches from
 * overlapping and hold off snapshots while one is in progress.
 */
#include "sim/python/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "sim/base/state_stream.h"
#include "sim/base/value_text.h"
#include "sim/board/board.h"
#include "sim/board/memory_map.h"
#include "sim/display/frame_buffer.h"
#include "sim/resident/display_drivers.h"
#include "sim/resident/flash_file.h"
#include "sim/resident/resident_firmware.h"
#include "sim/simulation/recording.h"
#include "sim/simulation/simulation_builder.h"
#include "sim/snapshot/state_file.h"

namespace panelsim {
namespace {

// Start-up gets the instructions of a default command-line run (5 s): more means it is stuck.
constexpr std::uint64_t kBootInstructions = 5'000'000 * VirtualClock::kCyclesPerMicrosecond;

void checkOnScreen(int x, int y) {
    if (x < 0 || x >= FrameBuffer::kWidth || y < 0 || y >= FrameBuffer::kHeight) {
        throw std::invalid_argument("(" + std::to_string(x) + ", " + std::to_string(y) +
                                    ") is off the 320 x 240 screen");
    }
}

// COM1's module has eight channels.
constexpr std::size_t kChannels = 8;

void checkChannel(std::size_t channel) {
    if (channel >= kChannels) {
        throw std::invalid_argument("channel " + std::to_string(channel) + " is not in 0..7");
    }
}

// A reading as the wiring's K=VALUE setting takes it, exactly.
std::string readingText(double v) {
    // NaN and the infinities are spelled out because printf's text for them differs between C
    // libraries, "-nan" for example.
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    char text[32];
    // Seventeen significant digits give the same double back when parsed, so 0.1 is written as
    // 0.10000000000000001. The longest result, with sign, point and a three-digit exponent, is 24
    // characters, so the buffer has room.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

} // namespace

// The argument is signed and 64 bits wide, so a negative number compares as below the minimum
// instead of wrapping to a large one. Both ends are allowed: 100 passes and 99 throws.
void Panel::checkTickMicroseconds(std::int64_t tickMicroseconds) {
    if (tickMicroseconds < kMinTickMicroseconds || tickMicroseconds > kMaxTickMicroseconds) {
        throw std::invalid_argument("tick_us " + std::to_string(tickMicroseconds) +
                                    " is not in 100..10000000");
    }
}

Panel::Panel(PanelOptions options) {
    checkTickMicroseconds(options.tickMicroseconds);
    // An unplugged COM1 counts as not built in, so channels or a module file given without a
    // device are refused; build() would otherwise leave them out without a word.
    const bool builtIn = options.com1 && namesBuiltInDevice(*options.com1);
    if (!builtIn && (!options.channels.empty() || !options.moduleFile.empty())) {
        throw std::invalid_argument("channels and module need the built-in module (com1=\"sim\")");
    }
    for (const auto& [channel, value] : options.channels) {
        checkChannel(channel);
    }
    for (const auto& [port, wiring] : options.ports) {
        if (!portIndex(port)) {
            throw std::invalid_argument("no port '" + port + "' (COM1 to COM4)");
        }
        // com1 defaults to "sim", so it must be emptied before ports may name COM1; otherwise
        // build() would request the same port twice.
        if (portName(*portIndex(port)) == "COM1" && options.com1) {
            throw std::invalid_argument("COM1 is wired by com1=; pass com1=None to name it in "
                                        "ports");
        }
    }
    if (!options.flashFile.empty() && !options.flashPreload.empty()) {
        throw std::invalid_argument("the flash is a file or bytes, not both");
    }
    if (options.flashPreload.size() > FlashGeometry::kBytes) {
        throw std::invalid_argument("the user flash holds " +
                                    std::to_string(FlashGeometry::kBytes) + " bytes, not " +
                                    std::to_string(options.flashPreload.size()));
    }
    // Kept for the panel's whole life, because restore() builds the simulation again from these
    // same options.
    options_ = std::move(options);
    build(std::nullopt);
    sim_->boot();
}

// Reads only options_ and the digest, so it serves both the first start and restore(). It leaves
// the new simulation unstarted, which gives restore() the chance to load a state before boot().
void Panel::build(const std::optional<Sha256>& elfDigest) {
    const PanelOptions& options = options_;
    // Users go before what they use: the collector watches the simulation's board, and the
    // simulation writes to the recorder. The old simulation is also gone before a new one is given
    // the same flash file and ports.
    collector_.reset();
    sim_.reset();
    recorder_.reset();
    SimulationRequest request;
    request.elf = options.elf;
    request.tickMicroseconds = options.tickMicroseconds;
    request.traceToMemory = options.trace;
    // This limit is for start-up; run() sets its own from the length of each run.
    request.instructionLimit = kBootInstructions;
    request.recordPath = options.record;
    request.flashPath = options.flashFile;
    request.flashPreload = options.flashPreload;
    request.powerCutSeed = options.powerCutSeed;
    if (options.com1) {
        std::vector<std::string> channels;
        for (const auto& [channel, value] : options.channels) {
            // Channel 2 with the reading 0.5 becomes "2=0.5".
            channels.push_back(std::to_string(channel) + "=" + readingText(value));
        }
        request.ports.push_back(com1Request(*options.com1, options.moduleFile, channels, {}));
    }
    for (const auto& [port, wiring] : options.ports) {
        PortRequest p;
        p.port = port;
        p.wiring = wiring;
        request.ports.push_back(std::move(p));
    }
    BuiltSimulation built = buildSimulation(request);
    // Once the image has loaded (an image that cannot is an ElfError, not a digest's error).
    elfDigest_ = elfDigest ? *elfDigest : fileSha256(options.elf);
    recorder_ = std::move(built.recorder);
    sim_ = std::move(built.simulation);
    // Asked of the simulation rather than of options.com1, since COM1 may have been wired through
    // ports.
    const PortWiring* com1 = sim_->port("COM1");
    com1Description_ = com1 != nullptr ? com1->description() : "unplugged";
    // Set before boot(), so that the cut can fall within start-up.
    if (options.powerCut) {
        sim_->controls().powerCut(*options.powerCut);
    }
    // This subscription is made once for each simulation, and watching_ decides whether an event
    // stops it. Console output and serial exchanges end a slice as well as scans. The lambda keeps
    // a pointer to the panel, which holds good because a Panel can be neither copied nor moved.
    sim_->subscribe([this](const SimulationEvent& event) {
        if (watching_ && (event.kind == SimulationEvent::Kind::Scan ||
                          event.kind == SimulationEvent::Kind::Console ||
                          event.kind == SimulationEvent::Kind::SerialExchange)) {
            sawEvent_ = true;
            sim_->stop();
        }
    });
    if (options.profile || options.coverage) {
        // "-": collected here and handed out on request, never written to a file.
        collector_ = std::make_unique<RunCollector>(
            sim_->board(), options.elf,
            CollectorRequest{options.profile ? "-" : "", options.coverage ? "-" : ""});
    }
}

// A touch in progress is refused because pressed_ and touchEndsAt_ are not part of the saved
// state. The digest is the one taken at build time, so the snapshot is tied to the image this
// simulation was built from even if the file has changed since.
std::vector<std::uint8_t> Panel::snapshot() {
    requireFree();
    const auto state = sim_->saveState();
    return encodeStateFile(elfDigest_, state);
}

void Panel::restore(std::span<const std::uint8_t> snapshot) {
    requireFree();
    if (recorder_) {
        throw std::logic_error("a recording goes only forward from power-on; restore() does not "
                               "go with record=");
    }
    // Checked whole before the panel changes, against the image as it is now on disk, which
    // the panel built afresh loads.
    const Sha256 elf = fileSha256(options_.elf);
    const auto state = decodeStateFile(snapshot, elf);
    // Passes on the digest just checked against, so build() need not hash the file again.
    build(elf);
    try {
        sim_->restoreState(state);
    } catch (const StateError& e) {
        // A state with a good checksum that does not fit: the panel starts afresh instead.
        build(elf);
        sim_->boot();
        throw StateFileError(std::string("the state does not fit this panel: ") + e.what());
    }
    // Both belong to the time line left behind. A hold that ended at 5000000 us would block
    // touches again after going back to 1000000 us, and an old crash would make run() throw.
    // pressed_ needs no reset, since requireFree() found it empty.
    crash_.reset();
    touchEndsAt_ = 0;
    sim_->boot(); // a state from before start-up starts it
}

Profile Panel::profile() const {
    // The collector also exists when only coverage was asked for, so its profiler is tested
    // separately.
    if (!collector_ || collector_->profiler() == nullptr) {
        throw std::logic_error("this panel keeps no profile; make it with profile=True");
    }
    return collector_->profile();
}

std::pair<std::string, CoverageSummary> Panel::coverage() const {
    if (!collector_ || collector_->coverage() == nullptr) {
        throw std::logic_error("this panel records no coverage; make it with coverage=True");
    }
    std::ostringstream tracefile;
    // This call both fills the stream and returns the summary, so it must come before the text is
    // taken.
    const CoverageSummary summary = collector_->writeCoverage(tracefile);
    return {tracefile.str(), summary};
}

// Ends the recording with the final virtual time, read while the simulation still exists. The
// destructor is defined here because the header only forward-declares Recorder, and its unique_ptr
// needs the full type to delete it.
Panel::~Panel() {
    if (recorder_ && sim_) {
        recorder_->input("end", sim_->now());
    }
}

bool Panel::run(std::uint64_t untilMicroseconds, bool watchEvents, const RunHooks& hooks) {
    if (crash_) {
        throw GuestCrash(*crash_);
    }
    if (sim_->poweredOff()) {
        throw std::logic_error("the power was cut at " + secondsText(*sim_->powerCutTime()) +
                               "; the panel runs no more");
    }
    // Cannot wrap below zero: for a target of 1000 with the clock at 5000, min() yields 1000 and
    // the span is 0.
    const std::uint64_t span = untilMicroseconds - std::min(untilMicroseconds, sim_->now());
    sim_->board().setInstructionLimit(runawayInstructionLimit(span));

    watch(watchEvents);
    // Switches watching off on every way out, exceptions from the hooks included, so that later
    // runs are not stopped by events nobody asked for.
    struct Unwatch {
        Panel& panel;
        ~Unwatch() { panel.watch(false); }
    } unwatch{*this};

    while (sim_->now() < untilMicroseconds && !sim_->ended()) {
        // From 0 to 250000 us, undisturbed slices end at 100000, 200000 and 250000. After an event
        // stops one at 130000, the next aims for 230000.
        const std::uint64_t next = std::min(untilMicroseconds, sim_->now() + kSliceMicroseconds);
        // Cleared for each slice, so that between() hears only of an event in the slice just run.
        sawEvent_ = false;
        try {
            // The hook must call the slice, or time does not advance, and must let its exceptions
            // through to the handlers below.
            hooks.unlocked([&] { sim_->runUntil(next); });
        } catch (const GuestCrash& crash) {
            crash_ = crash.report();
            throw;
        } catch (const GuestFault& fault) {
            // Guest memory the host could not reach outside any guest call: a guest fault too,
            // as on the command line.
            FaultReport report;
            report.message = fault.what();
            report.timeMicroseconds = sim_->now();
            crash_ = report;
            throw GuestCrash(report);
        }
        if (hooks.between(sawEvent_)) {
            return true;
        }
    }
    return false;
}

// Without a time the cut is for now: run() is skipped and the last runUntil() carries it out. For
// a later time the cut is scheduled first, then run() covers the way there in slices.
void Panel::powerCut(std::optional<std::uint64_t> atMicroseconds, const RunHooks& hooks) {
    const std::uint64_t at = atMicroseconds.value_or(sim_->now());
    if (sim_->poweredOff()) {
        throw std::logic_error("the power was cut at " + secondsText(*sim_->powerCutTime()) +
                               " already");
    }
    if (at < sim_->now()) {
        throw std::invalid_argument("the panel is at " + secondsText(sim_->now()) +
                                    " already, past " + secondsText(at));
    }
    sim_->controls().powerCut(at);
    if (at > sim_->now()) {
        run(at, false, hooks);
    }
    hooks.unlocked([&] { sim_->runUntil(at); }); // the cut itself, when the run got to it
}

// Paints reach sawEvent_ through the driver observer set here, and the other events through
// build()'s subscription. The observer is called during runUntil(), so it asks for a stop and
// leaves run() to act on the flag.
void Panel::watch(bool on) {
    // Scans and paints end the step they happen in, so that the caller sees each one.
    watching_ = on;
    if (on) {
        sim_->resident().setDriverObserver([this](const DriverCall&) {
            sawEvent_ = true;
            sim_->stop();
        });
    } else {
        sim_->resident().setDriverObserver(nullptr);
    }
}

// Throws before anything is fed, and callers update pressed_ only afterwards, so a point off the
// screen leaves the current press as it was.
void Panel::feedTouch(int x, int y, TouchKind kind) {
    checkOnScreen(x, y);
    sim_->touch(x, y, kind);
}

void Panel::requireFree() const {
    if (pressed_) {
        throw std::logic_error("the screen is already pressed; release() first");
    }
    // A hold is over exactly at its end: a touch at 1000000 us held for 50000 us blocks others
    // until the clock reaches 1050000.
    if (sim_->now() < touchEndsAt_) {
        throw std::logic_error("a touch() is held until " + std::to_string(touchEndsAt_) + " us");
    }
}

void Panel::press(int x, int y) {
    requireFree();
    feedTouch(x, y, TouchKind::Down);
    pressed_ = std::pair{x, y};
}

void Panel::move(int x, int y) {
    if (!pressed_) {
        throw std::logic_error("move() needs a press() first");
    }
    feedTouch(x, y, TouchKind::Move);
    // Remembered so that release() lifts at the last point moved to.
    pressed_ = std::pair{x, y};
}

void Panel::release() {
    if (!pressed_) {
        throw std::logic_error("release() needs a press() first");
    }
    feedTouch(pressed_->first, pressed_->second, TouchKind::Up);
    pressed_.reset();
}

// The whole press is handed to the simulation at once, so pressed_ stays empty and release() does
// not apply; touchEndsAt_ alone keeps other touches away. A hold of 0 blocks nothing.
void Panel::touch(int x, int y, std::uint64_t holdMicroseconds) {
    requireFree();
    checkOnScreen(x, y);
    sim_->schedulePress({sim_->now(), x, y, holdMicroseconds});
    touchEndsAt_ = sim_->now() + holdMicroseconds;
}

// Only ControlError is translated; InputError passes through, and fault() relies on that to list
// the valid names.
void Panel::com1Control(std::string_view name, const nlohmann::json& arguments) {
    try {
        sim_->controls().control("COM1", name, arguments);
    } catch (const ControlError&) {
        throw std::logic_error("COM1 is not wired to the built-in module (com1=\"sim\")");
    }
}

void Panel::setChannel(std::size_t channel, double value) {
    checkChannel(channel);
    // JSON has no number for NaN or infinity, so those go as text such as "nan", while a finite
    // reading replaces the text with a number.
    nlohmann::json reading = readingText(value);
    if (std::isfinite(value)) {
        reading = value;
    }
    com1Control("channel", {{"channel", channel}, {"value", reading}});
}

void Panel::fault(std::string_view kind, std::optional<std::uint64_t> durationMicroseconds) {
    nlohmann::json arguments{{"fault", kind}, {"on", true}};
    // Microseconds become seconds, 1500000 giving 1.5. Without a duration the field is left out
    // and the fault has no set end.
    if (durationMicroseconds) {
        arguments["seconds"] = static_cast<double>(*durationMicroseconds) / 1e6;
    }
    try {
        com1Control("fault", arguments);
    } catch (const InputError&) {
        // The names come from the choices of the control's first argument, so the message follows
        // what the module itself offers.
        std::string names;
        for (const PortView& p : ports()) {
            if (const ControlSpec* f = findControl(p.controls, "fault"); f && p.port == "COM1") {
                for (const auto& c : f->arguments.front().choices) {
                    names += (names.empty() ? "" : ", ") + c;
                }
            }
        }
        throw std::invalid_argument("no module fault '" + std::string(kind) + "'; the faults are " +
                                    names);
    }
}

void Panel::clearFaults() {
    com1Control("clear-faults", nlohmann::json::object());
}

std::vector<PortView> Panel::ports() const {
    return sim_->controls().ports();
}

// Unlike com1Control(), this keeps the original messages and changes only the exception types.
std::string Panel::control(std::string_view port, std::string_view name,
                           const nlohmann::json& arguments) {
    try {
        return sim_->controls().control(port, name, arguments);
    } catch (const ControlError& e) {
        throw std::logic_error(e.what());
    } catch (const InputError& e) {
        throw std::invalid_argument(e.what());
    }
}

nlohmann::json Panel::deviceState(std::string_view port) {
    try {
        return sim_->controls().deviceState(port);
    } catch (const ControlError& e) {
        throw std::logic_error(e.what());
    }
}

// The reference points into the current simulation's symbol table, so it must not be used after a
// restore(), which replaces the simulation.
const Symbol& Panel::symbol(std::string_view name) const {
    try {
        return sim_->symbols().at(name);
    } catch (const std::out_of_range&) {
        throw std::invalid_argument("the image has no symbol '" + std::string(name) + "'");
    }
}

// Gives all the bytes or throws; a partly filled buffer never reaches the caller.
std::vector<std::uint8_t> Panel::read(GuestAddress address, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    try {
        sim_->board().read(address, bytes);
    } catch (const GuestFault& e) {
        throw std::invalid_argument(e.what());
    }
    return bytes;
}

void Panel::write(GuestAddress address, std::span<const std::uint8_t> bytes) {
    // The platform's memory and stack belong to the resident firmware's model: a test changes
    // the image's own data, never the tables and buffers the model relies on.
    for (const auto& region : sim_->board().memoryRegions()) {
        const bool inside = address >= region.start && address < region.end;
        // Regions the host cannot write are not caught here; the write below refuses them with a
        // GuestFault.
        if (inside && region.hostWritable && region.start < memory_map::kDataBase) {
            throw std::invalid_argument(hex32(address) + " lies in " + region.name +
                                        " memory, the resident firmware's; write() changes the "
                                        "image's data only");
        }
    }
    try {
        sim_->board().write(address, bytes);
    } catch (const GuestFault& e) {
        throw std::invalid_argument(e.what());
    }
}

} // namespace panelsim
