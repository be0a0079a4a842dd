// --bench: instruction counts of the image's main paths, its peak stack use and the speed of
// the emulation. Printed only; nothing here is asserted.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "sim/app/run.h"
#include "sim/board/board.h"
#include "sim/profile/run_collector.h"
#include "sim/resident/flash_file.h"
#include "sim/resident/resident_firmware.h"
#include "sim/simulation/simulation.h"
#include "sim/simulation/simulation_builder.h"
#include "sim/snapshot/state_file.h"

namespace panelsim {
namespace {

constexpr std::uint64_t kLongRunMicroseconds = 60'000'000;
constexpr std::uint64_t kTickGoalInstructions = 40;
constexpr double kLongRunGoalWallSeconds = 0.6;

// The image's SysTick handler so far (all zero before its first tick).
GuestCallStats tickHandler(const Board& board) {
    const BoardStats stats = board.stats();
    const auto it = stats.guestCalls.find("SysTickIntHandler");
    return it == stats.guestCalls.end() ? GuestCallStats{} : it->second;
}

std::uint64_t handlerInstructions(const Board& board) {
    return tickHandler(board).instructions;
}

std::unique_ptr<Simulation> benchSimulation(const RunOptions& options) {
    SimulationRequest request;
    request.elf = options.elf;
    request.tickMicroseconds = options.tickMicroseconds;
    // Always the built-in module, so the figures do not depend on a peer.
    request.ports.push_back(PortRequest{});
    return std::move(buildSimulation(request).simulation);
}

// Wall seconds of the 60 s run, the best of a few (the run is short enough for noise to
// matter), collecting what the request asks for.
double longRunWall(const RunOptions& options, const CollectorRequest& request) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        auto sim = benchSimulation(options);
        const RunCollector collector(sim->board(), options.elf, request);
        const auto wallStart = std::chrono::steady_clock::now();
        sim->boot();
        sim->runUntil(kLongRunMicroseconds);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        best = i == 0 ? wall : std::min(best, wall);
    }
    return best;
}

void row(std::ostream& out, const char* what, std::uint64_t value, const char* unit,
         const std::string& note = {}) {
    out << "bench: " << std::left << std::setw(34) << what << std::right << std::setw(12) << value
        << ' ' << unit;
    if (!note.empty()) {
        out << "  (" << note << ')';
    }
    out << '\n';
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What keeping the user flash in a file costs: wall time per committed operation (a sector
// erase's 4 KiB and a record's 20 bytes), in a flash file of its own in a fresh temporary
// folder, removed afterwards.
void flashFileFigures(std::ostream& out) {
    std::string folder =
        (std::filesystem::temp_directory_path() / "panelsim-bench.XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        out << "bench: flash file figures left out (no temporary folder)\n";
        return;
    }
    {
        const auto file = FlashFile::open(folder + "/bench.flash");
        for (const std::size_t bytes :
             {std::size_t{FlashGeometry::kSectorBytes}, std::size_t{20}}) {
            constexpr int kOperations = 50;
            const std::vector<std::uint8_t> data(bytes, 0x5A);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kOperations; ++i) {
                file->commit(static_cast<std::uint32_t>(i % FlashGeometry::kSectors) *
                                 FlashGeometry::kSectorBytes,
                             data);
            }
            const double each =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                kOperations;
            row(out, bytes == 20 ? "flash file, 20-byte write" : "flash file, sector erase",
                static_cast<std::uint64_t>(each * 1e6), "us wall", "committed, two syncs each");
        }
    }
    std::filesystem::remove_all(folder);
}

// Saved states: their size, the time to take one (as a file holds it, and kept in memory)
// and to restore one after the 60 s run, and what checkpoints and --save-state cost a run.
// Runs this short are noisy: the best of a few of each.
void stateFigures(Simulation& ran, const RunOptions& options, std::ostream& out) {
    constexpr int kRounds = 20;
    std::vector<std::uint8_t> state;
    double save = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        state = ran.saveState();
        save = std::min(save, secondsSince(start));
    }
    auto start = std::chrono::steady_clock::now();
    const auto file = encodeStateFile(sha256(state), state);
    const double encode = secondsSince(start);
    double restore = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        auto fresh = benchSimulation(options);
        start = std::chrono::steady_clock::now();
        fresh->restoreState(state);
        restore = std::min(restore, secondsSince(start));
    }
    row(out, "saved state, size", file.size(), "bytes", "file, after the 60 s run");
    row(out, "saved state, taken", static_cast<std::uint64_t>(save * 1e6), "us wall");
    row(out, "saved state, file checksum", static_cast<std::uint64_t>(encode * 1e6), "us wall",
        "SHA-256 over the whole");
    row(out, "saved state, restored", static_cast<std::uint64_t>(restore * 1e6), "us wall");

    // The same 60 s with a checkpoint every 1 and every 5 virtual seconds, the last 16 kept
    // in a ring (each shares with the one before what has not changed). Going back from a
    // checkpoint runs at most one interval again: at this speed 5 s take about a millisecond.
    double keeping = 0;
    auto bestRun = [&](std::uint64_t every) {
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            auto sim = benchSimulation(options);
            std::vector<SavedState> checkpoints(16);
            std::size_t taken = 0;
            double kept = 0;
            const auto begin = std::chrono::steady_clock::now();
            sim->boot();
            for (std::uint64_t t = every; t <= kLongRunMicroseconds; t += every) {
                sim->runUntil(t);
                if (every < kLongRunMicroseconds) {
                    const auto before = std::chrono::steady_clock::now();
                    sim->keepState(checkpoints[taken++ % checkpoints.size()]);
                    kept += secondsSince(before);
                }
            }
            const double wall = secondsSince(begin);
            if (wall < best) {
                best = wall;
                keeping = taken > 0 ? kept / static_cast<double>(taken) : 0;
            }
        }
        return best;
    };
    const double plain = bestRun(kLongRunMicroseconds);
    auto ratio = [plain](double wall, const char* goal) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(2) << (plain > 0 ? wall / plain : 0.0)
             << "x the plain run" << goal;
        return text.str();
    };
    for (const std::uint64_t every : {1'000'000ull, 5'000'000ull}) {
        const double withCheckpoints = bestRun(every);
        const std::string what =
            "60 s run, checkpoint every " + std::to_string(every / 1'000'000) + " s";
        row(out, what.c_str(), static_cast<std::uint64_t>(withCheckpoints * 1e6), "us wall",
            ratio(withCheckpoints, every == 1'000'000 ? ", goal: at most 1.1x" : ""));
        if (every == 1'000'000) {
            row(out, "state kept in memory, taken", static_cast<std::uint64_t>(keeping * 1e6),
                "us wall", "a checkpoint of that run");
        }
    }

    // --save-state FILE@T late in a run: its price for T = 60 s, the run's end. The loop
    // keeps a state a second until the last second before T, then one before every step.
    double armed = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto sim = benchSimulation(options);
        start = std::chrono::steady_clock::now();
        sim->saveStateAt(kLongRunMicroseconds, [](std::vector<std::uint8_t>) {});
        sim->boot();
        sim->runUntil(kLongRunMicroseconds);
        armed = std::min(armed, secondsSince(start));
    }
    row(out, "60 s run, --save-state at its end", static_cast<std::uint64_t>(armed * 1e6),
        "us wall", ratio(armed, ", goal: at most 1.5x"));
}

} // namespace

int runBench(const RunOptions& options, std::ostream& out, std::ostream& err) {
    try {
        auto sim = benchSimulation(options);
        Board& board = sim->board();
        ResidentFirmware& resident = sim->resident();

        const std::uint64_t beforeReset = board.instructions();
        sim->boot();
        row(out, "reset routine to main's return", board.instructions() - beforeReset,
            "instructions");

        // The first processing after start-up delivers the queued paint of the whole tree.
        const bool scanPending = resident.pendingCheckIo() > 0;
        const std::uint64_t beforePaint = board.instructions();
        resident.processQueue();
        row(out, "delivery of the first full paint", board.instructions() - beforePaint,
            "instructions", scanPending ? "a scan was pending too" : "");

        // Idle ticks one at a time, until one requests a scan; then that scan.
        std::uint64_t quietTick = 0;
        std::uint64_t scanTick = 0;
        for (int i = 0; i < 20 && scanTick == 0; ++i) {
            const std::uint64_t before = handlerInstructions(board);
            board.advanceIdleTo(board.nextTickMicroseconds());
            const std::uint64_t used = handlerInstructions(board) - before;
            if (resident.pendingCheckIo() > 0) {
                scanTick = used;
            } else {
                quietTick = std::max(quietTick, used);
            }
        }
        row(out, "tick that requests nothing", quietTick, "instructions");
        row(out, "tick that requests a scan", scanTick, "instructions");

        const std::uint64_t beforeScan = board.instructions();
        const std::uint64_t ticksBefore = handlerInstructions(board);
        resident.processQueue();
        const std::uint64_t inTicks = handlerInstructions(board) - ticksBefore;
        row(out, "one I/O scan", board.instructions() - beforeScan - inTicks, "instructions",
            "serial waiting and ticks meanwhile excluded");

        auto longRun = benchSimulation(options);
        const auto wallStart = std::chrono::steady_clock::now();
        longRun->boot();
        longRun->runUntil(kLongRunMicroseconds);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const BoardStats stats = longRun->board().stats();

        row(out, "longest tick", tickHandler(longRun->board()).maxInstructions, "instructions",
            "goal: at most " + std::to_string(kTickGoalInstructions));
        row(out, "peak stack use", stats.peakStackBytes, "bytes");
        row(out, "emulated instructions per second",
            static_cast<std::uint64_t>(stats.instructionsPerWallSecond), "per wall second");
        std::ostringstream ratio;
        ratio << std::fixed << std::setprecision(1) << "virtual/wall "
              << (wall > 0 ? 60.0 / wall : 0.0) << ", goal: wall at most "
              << kLongRunGoalWallSeconds << " s";
        row(out, "60 s run, built-in module", static_cast<std::uint64_t>(wall * 1e6), "us wall",
            ratio.str());
        row(out, "scans in the 60 s run", longRun->counters().scans, "scans");
        const double plain = longRunWall(options, {});
        for (const auto& [what, request] :
             {std::pair{"60 s run with --profile", CollectorRequest{"-", ""}},
              std::pair{"60 s run with --coverage", CollectorRequest{"", "-"}}}) {
            const double recorded = longRunWall(options, request);
            std::ostringstream slowdown;
            slowdown << std::fixed << std::setprecision(2) << "slowdown "
                     << (plain > 0 ? recorded / plain : 0.0) << "x the plain run's "
                     << static_cast<std::uint64_t>(plain * 1e6) << " us, goal: at most 3x";
            row(out, what, static_cast<std::uint64_t>(recorded * 1e6), "us wall", slowdown.str());
        }
        stateFigures(*longRun, options, out);
        flashFileFigures(out);
#if defined(__SANITIZE_ADDRESS__)
        out << "bench: this panelsim is built with the sanitizers; wall-clock figures are "
               "several times those of a release build\n";
#endif
    } catch (const GuestCrash& crash) {
        err << crash.report().text(); // ends with a newline
        return kExitGuestFault;
    } catch (const std::exception& e) {
        err << "panelsim: bench: " << e.what() << '\n';
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace panelsim
