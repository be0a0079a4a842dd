#include "sim/python/panel.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "sim/base/state_stream.h"
#include "sim/base/value_text.h"
#include "sim/board/board.h"
#include "sim/board/memory_map.h"
#include "sim/display/frame_buffer.h"
#include "sim/module/module_model.h"
#include "sim/resident/display_drivers.h"
#include "sim/resident/flash_file.h"
#include "sim/resident/resident_firmware.h"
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

void checkChannel(std::size_t channel) {
    if (channel >= protocol::kChannels) {
        throw std::invalid_argument("channel " + std::to_string(channel) + " is not in 0..7");
    }
}

} // namespace

void Panel::checkTickMicroseconds(std::int64_t tickMicroseconds) {
    if (tickMicroseconds < kMinTickMicroseconds || tickMicroseconds > kMaxTickMicroseconds) {
        throw std::invalid_argument("tick_us " + std::to_string(tickMicroseconds) +
                                    " is not in 100..10000000");
    }
}

Panel::Panel(PanelOptions options) {
    checkTickMicroseconds(options.tickMicroseconds);
    const bool builtIn = options.com1 == "sim";
    if (!builtIn && (!options.channels.empty() || !options.moduleFile.empty())) {
        throw std::invalid_argument("channels and module need the built-in module (com1=\"sim\")");
    }
    for (const auto& [channel, value] : options.channels) {
        checkChannel(channel);
    }
    if (!options.flashFile.empty() && !options.flashPreload.empty()) {
        throw std::invalid_argument("the flash is a file or bytes, not both");
    }
    if (options.flashPreload.size() > FlashGeometry::kBytes) {
        throw std::invalid_argument("the user flash holds " +
                                    std::to_string(FlashGeometry::kBytes) + " bytes, not " +
                                    std::to_string(options.flashPreload.size()));
    }
    options_ = std::move(options);
    build();
    sim_->boot();
}

void Panel::build() {
    const PanelOptions& options = options_;
    recording_.reset();
    sim_.reset();
    SimulationConfig config;
    config.elf = options.elf;
    config.tickMicroseconds = options.tickMicroseconds;
    config.traceToMemory = options.trace;
    config.instructionLimit = kBootInstructions;
    config.powerCutSeed = options.powerCutSeed;
    if (!options.flashFile.empty()) {
        config.flash = FlashFile::open(options.flashFile);
    } else {
        config.flash = std::make_unique<MemoryFlashStore>(options.flashPreload);
    }
    com1Description_ = "unplugged";
    if (options.com1) {
        Com1Request request;
        request.line = *options.com1;
        request.moduleFile = options.moduleFile;
        config.com1 = std::make_unique<Com1Wiring>(request);
        com1Description_ = config.com1->description();
    }
    sim_ = std::make_unique<Simulation>(std::move(config));
    if (options.powerCut) {
        sim_->powerCutAt(*options.powerCut);
    }
    sim_->subscribe([this](const SimulationEvent& event) {
        if (watching_ && event.kind == SimulationEvent::Kind::Scan) {
            sawEvent_ = true;
            sim_->stop();
        }
    });
    for (const auto& [channel, value] : options.channels) {
        sim_->module()->setChannelValue(channel, value);
    }
    if (options.profile || options.coverage) {
        // "-": recorded here and handed out on request, never written to a file.
        recording_ = std::make_unique<RunRecording>(
            sim_->board(), options.elf,
            RecordingRequest{options.profile ? "-" : "", options.coverage ? "-" : ""});
    }
}

std::vector<std::uint8_t> Panel::snapshot() {
    requireFree();
    const auto state = sim_->saveState();
    return encodeStateFile(fileSha256(options_.elf), state);
}

void Panel::restore(std::span<const std::uint8_t> snapshot) {
    requireFree();
    // Checked whole before the panel changes.
    const auto state = decodeStateFile(snapshot, fileSha256(options_.elf));
    build();
    try {
        sim_->restoreState(state);
    } catch (const StateError& e) {
        // A state with a good checksum that does not fit: the panel starts afresh instead.
        build();
        sim_->boot();
        throw StateFileError(std::string("the state does not fit this panel: ") + e.what());
    }
    crash_.reset();
    touchEndsAt_ = 0;
    sim_->boot(); // a state from before start-up starts it
}

Profile Panel::profile() const {
    if (!recording_ || recording_->profiler() == nullptr) {
        throw std::logic_error("this panel keeps no profile; make it with profile=True");
    }
    return recording_->profile();
}

std::pair<std::string, CoverageSummary> Panel::coverage() const {
    if (!recording_ || recording_->coverage() == nullptr) {
        throw std::logic_error("this panel records no coverage; make it with coverage=True");
    }
    std::ostringstream tracefile;
    const CoverageSummary summary = recording_->writeCoverage(tracefile);
    return {tracefile.str(), summary};
}

Panel::~Panel() = default;

bool Panel::run(std::uint64_t untilMicroseconds, bool watchEvents, const RunHooks& hooks) {
    if (crash_) {
        throw GuestCrash(*crash_);
    }
    if (sim_->poweredOff()) {
        throw std::logic_error("the power was cut at " + secondsText(*sim_->powerCutTime()) +
                               "; the panel runs no more");
    }
    const std::uint64_t span = untilMicroseconds - std::min(untilMicroseconds, sim_->now());
    sim_->board().setInstructionLimit(runawayInstructionLimit(span));

    watch(watchEvents);
    struct Unwatch {
        Panel& panel;
        ~Unwatch() { panel.watch(false); }
    } unwatch{*this};

    while (sim_->now() < untilMicroseconds && !sim_->ended()) {
        const std::uint64_t next = std::min(untilMicroseconds, sim_->now() + kSliceMicroseconds);
        sawEvent_ = false;
        try {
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
    sim_->powerCutAt(at);
    if (at > sim_->now()) {
        run(at, false, hooks);
    }
    hooks.unlocked([&] { sim_->runUntil(at); }); // the cut itself, when the run got to it
}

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

void Panel::feedTouch(int x, int y, TouchKind kind) {
    checkOnScreen(x, y);
    sim_->touch(x, y, kind);
}

void Panel::requireFree() const {
    if (pressed_) {
        throw std::logic_error("the screen is already pressed; release() first");
    }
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
    pressed_ = std::pair{x, y};
}

void Panel::release() {
    if (!pressed_) {
        throw std::logic_error("release() needs a press() first");
    }
    feedTouch(pressed_->first, pressed_->second, TouchKind::Up);
    pressed_.reset();
}

void Panel::touch(int x, int y, std::uint64_t holdMicroseconds) {
    requireFree();
    checkOnScreen(x, y);
    sim_->schedulePress({sim_->now(), x, y, holdMicroseconds});
    touchEndsAt_ = sim_->now() + holdMicroseconds;
}

void Panel::requireModule() const {
    if (sim_->module() == nullptr) {
        throw std::logic_error("COM1 is not wired to the built-in module (com1=\"sim\")");
    }
}

void Panel::setChannel(std::size_t channel, double value) {
    requireModule();
    checkChannel(channel);
    sim_->module()->setChannelValue(channel, value);
}

void Panel::fault(std::string_view kind, std::optional<std::uint64_t> durationMicroseconds) {
    requireModule();
    const auto parsed = faultFromName(kind);
    if (!parsed) {
        throw std::invalid_argument("no module fault '" + std::string(kind) + "'; the faults are " +
                                    faultNameList());
    }
    ScheduledFault scheduled{*parsed, sim_->now(), std::nullopt};
    if (durationMicroseconds) {
        scheduled.untilMicroseconds = sim_->now() + *durationMicroseconds;
    }
    sim_->module()->setFault(scheduled);
}

void Panel::clearFaults() {
    requireModule();
    sim_->module()->clearFaults();
}

const Symbol& Panel::symbol(std::string_view name) const {
    try {
        return sim_->symbols().at(name);
    } catch (const std::out_of_range&) {
        throw std::invalid_argument("the image has no symbol '" + std::string(name) + "'");
    }
}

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
