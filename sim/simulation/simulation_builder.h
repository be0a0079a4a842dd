// One way from a request to a Simulation, for every front end that makes one: the command
// line, the benchmark and Python. It wires the ports (or plays them back from a recording),
// opens the user flash's store, opens the recording with its header, and sets up the trace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/simulation/port_wiring.h"

namespace panelsim {

class Recorder;
class Simulation;
struct Recording;

struct SimulationRequest {
    std::string elf;
    std::uint32_t tickMicroseconds = 10'000;
    std::uint32_t ramSeed = Board::kDefaultRamSeed;
    bool imageWidgetCalls = false; // --widget-calls image
    // What the ports are wired to; a port not named is unplugged.
    std::vector<PortRequest> ports;
    std::string tracePath; // JSON-lines trace; empty for none
    bool traceAppend = false;
    std::string consolePath;        // the image's console text as it comes ("-": standard output)
    bool traceCompactTicks = false; // --trace-compact
    bool traceToMemory = false;
    std::uint64_t instructionLimit = 0; // 0: the board's default
    // A recording to write (--record), its header naming the image and the ports' wiring.
    std::string recordPath;
    // A recording to play back (--replay) instead of the ports' wiring: every port it names
    // answers from it. replayName is the file, for the summary.
    const Recording* replay = nullptr;
    std::string replayName;
    // The user flash: kept in this file between runs (--flash), or in memory with these bytes
    // first and the rest erased. A replay's is the recording's, as it was at power-on.
    std::string flashPath;
    std::vector<std::uint8_t> flashPreload;
    // What a power cut leaves of a flash operation it interrupts (a replay's: the recording's).
    std::uint32_t powerCutSeed = 1;
};

struct BuiltSimulation {
    BuiltSimulation();
    ~BuiltSimulation();
    BuiltSimulation(BuiltSimulation&&) noexcept;
    BuiltSimulation& operator=(BuiltSimulation&&) noexcept;

    std::unique_ptr<Recorder> recorder; // outlives the simulation that writes to it
    std::unique_ptr<Simulation> simulation;
};

// Throws WiringError (a port that cannot be wired), FlashFileError (a flash file that cannot
// be used), std::invalid_argument (a preload larger than the flash), RecordingError (a
// recording that cannot be written), ElfError and std::runtime_error (an image that cannot be
// run).
BuiltSimulation buildSimulation(const SimulationRequest& request);

// COM1 as the first panelsim wired it: the given line or device, with --module, --ai and
// --fault (each a list of the option's texts) applied to the built-in module in that order.
PortRequest com1Request(std::string wiring, const std::string& moduleFile,
                        const std::vector<std::string>& ai, const std::vector<std::string>& faults);

} // namespace panelsim
