// Saved states on arbitrary bytes: whatever a state holds, it is refused with one line
// (StateError) or it restores a panel that runs, and that stops when asked to (as SIGTERM asks
// a command-line run). A restore that throws anything else, a run that goes on after the stop,
// a hang or a crash is a finding.
//
// Input: one byte choosing the run's set-up (bit 0: the image's own widget calls), then the
// state's bytes, as a state file holds them between its header and its checksum. Seeds:
// states of the shipped image (fuzz/make_state_seeds.sh), some of them damaged. The image
// comes from PANEL_APP_ELF, or build/arm/panel_app.elf of the source tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "sim/base/state_stream.h"
#include "sim/board/board.h"
#include "sim/board/fault_report.h"
#include "sim/simulation/port_wiring.h"
#include "sim/simulation/simulation.h"

namespace {

std::string imagePath() {
    if (const char* path = std::getenv("PANEL_APP_ELF")) {
        return path;
    }
    return PANEL_SOURCE_DIR "/build/arm/panel_app.elf";
}

// How long an accepted state is run before it is asked to stop, in virtual time.
constexpr std::uint64_t kRunMicroseconds = 300'000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::FILE* f = std::fopen(imagePath().c_str(), "rb")) {
        std::fclose(f);
        return 0;
    }
    std::fprintf(stderr, "state_fuzz: no image at %s (set PANEL_APP_ELF)\n", imagePath().c_str());
    std::exit(1);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace panelsim;
    if (size == 0) {
        return 0;
    }
    SimulationConfig config;
    config.elf = imagePath();
    config.imageWidgetCalls = (data[0] & 1) != 0;
    config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
    // A guest that a damaged memory sends into a loop is a runaway, found in this run.
    config.instructionLimit = runawayInstructionLimit(kRunMicroseconds);
    Simulation sim(std::move(config));
    try {
        sim.restoreState(std::span(data + 1, size - 1));
    } catch (const StateError& e) {
        if (std::string(e.what()).find('\n') != std::string::npos) {
            std::abort(); // refusals are one line
        }
        return 0;
    }
    try {
        sim.runUntil(sim.now() + kRunMicroseconds);
    } catch (const GuestCrash&) {
        return 0; // the image faulted: reported, and the run ends
    } catch (const GuestFault&) {
        return 0;
    } catch (const RunStopped&) {
        std::abort(); // nobody asked yet
    }
    // SIGTERM's way: the board is told to stop, the loop asked to end; the run must come back.
    sim.board().requestStop();
    sim.stop();
    try {
        sim.runUntil(sim.now() + kRunMicroseconds);
    } catch (const RunStopped&) {
    } catch (const GuestCrash&) {
    } catch (const GuestFault&) {
    }
    return 0;
}
