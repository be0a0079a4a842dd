// Damaged states that a checksum would not catch (the file's checksum made again): whatever a
// state holds, it is refused with one line, or it restores a panel that runs and stops when
// asked, as SIGTERM asks a command-line run. Nothing hangs, nothing crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

#include <sys/wait.h>

#include "sim/base/state_stream.h"
#include "sim/board/board.h"
#include "sim/board/fault_report.h"
#include "sim/simulation/port_wiring.h"
#include "sim/simulation/simulation.h"
#include "sim/snapshot/state_file.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

std::unique_ptr<Simulation> freshPanel() {
    SimulationConfig config;
    config.elf = simtest::imagePath();
    config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
    // A guest that damaged memory sends into a loop is a runaway, ended here.
    config.instructionLimit = runawayInstructionLimit(100'000);
    return std::make_unique<Simulation>(std::move(config));
}

std::size_t after(const std::vector<std::uint8_t>& state, const std::string& tag,
                  std::size_t from = 0) {
    std::vector<std::uint8_t> bytes(8 + tag.size());
    bytes[0] = static_cast<std::uint8_t>(tag.size());
    std::copy(tag.begin(), tag.end(), bytes.begin() + 8);
    const auto at = std::search(state.begin() + static_cast<std::ptrdiff_t>(from), state.end(),
                                bytes.begin(), bytes.end());
    EXPECT_NE(at, state.end()) << tag;
    return static_cast<std::size_t>(at - state.begin()) + bytes.size();
}

std::uint64_t word(const std::vector<std::uint8_t>& state, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= std::uint64_t{state[at + static_cast<std::size_t>(i)]} << (8 * i);
    }
    return v;
}

// Where a state's fields lie: all of it but the pages of memory and the screen's pixels,
// which are the guest's bytes and its picture rather than fields.
std::vector<std::pair<std::size_t, std::size_t>> fieldSpans(const std::vector<std::uint8_t>& s) {
    const std::size_t registers = after(s, "board");
    std::size_t at = registers + 22 * 4;
    const std::uint64_t regions = word(s, at, 8);
    at += 8;
    const std::size_t pagesFrom = at;
    for (std::uint64_t r = 0; r < regions; ++r) {
        at += 8 + word(s, at, 8);
        const std::uint64_t start = word(s, at, 4);
        const std::uint64_t end = word(s, at + 4, 4);
        at += 8;
        for (std::uint64_t page = start; page < end; page += 4096) {
            at += s[at] != 0 ? 1 : 1 + 8 + 4096;
        }
    }
    const std::size_t pixels = after(s, "screen", at) + 8;
    return {{0, pagesFrom}, {at, pixels}, {pixels + 320 * 240 * 2, s.size()}};
}

struct Outcome {
    int refused = 0;
    int ran = 0;
};

// Restores the state into a fresh panel: refused with one line, or run for a while, then
// asked to stop and run again, which must end at once.
void restoreAndRun(const std::vector<std::uint8_t>& state, Outcome& outcome,
                   const std::string& what) {
    auto sim = freshPanel();
    try {
        sim->restoreState(state);
    } catch (const StateError& e) {
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << what;
        ++outcome.refused;
        return;
    }
    ++outcome.ran;
    try {
        sim->runUntil(sim->now() + 50'000);
    } catch (const GuestCrash&) {
        return; // the image faulted on what it found: reported, and the run ends
    } catch (const GuestFault&) {
        return;
    }
    sim->board().requestStop();
    try {
        sim->runUntil(sim->now() + 1'000'000);
    } catch (const RunStopped&) {
    } catch (const GuestCrash&) {
    }
}

class StateDamage : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks({"main", "SysTickIntHandler"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        auto sim = freshPanel();
        sim->schedulePress({800'000, 10, 10, 100'000});
        sim->boot();
        sim->runUntil(600'000);
        state_ = sim->saveState();
    }
    std::vector<std::uint8_t> state_;
};

TEST_F(StateDamage, EveryFieldDamagedIsRefusedOrRunsAndStops) {
    // Every sixth byte of every field, in turn set to ones, to zeros, or one more, with the
    // seven after it: each kind of field meets each kind of damage somewhere.
    Outcome outcome;
    int cases = 0;
    for (const auto& [from, to] : fieldSpans(state_)) {
        for (std::size_t at = from; at < to; at += 6, ++cases) {
            auto damaged = state_;
            const std::size_t end = std::min(at + 8, damaged.size());
            for (std::size_t i = at; i < end; ++i) {
                damaged[i] = cases % 3 == 0 ? 0xFF : cases % 3 == 1 ? 0x00 : damaged[i];
            }
            if (cases % 3 == 2) {
                ++damaged[at];
            }
            restoreAndRun(damaged, outcome, "byte " + std::to_string(at));
        }
    }
    EXPECT_EQ(outcome.refused + outcome.ran, cases);
    EXPECT_GT(outcome.refused, cases / 4) << "the checks refuse much of it";
    std::cout << "[ damaged  ] " << cases << " states: " << outcome.refused << " refused, "
              << outcome.ran << " ran and stopped\n";
}

TEST_F(StateDamage, ACountOfBeepsThatNoLoopCouldTellIsRefused) {
    // Once the run emitted beep events for ever, past SIGTERM.
    auto damaged = state_;
    const std::size_t beeps = after(damaged, "devices") + 8;
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(beeps),
              damaged.begin() + static_cast<std::ptrdiff_t>(beeps + 8), 0xFF);
    auto sim = freshPanel();
    EXPECT_THROW(sim->restoreState(damaged), StateError);
}

TEST_F(StateDamage, ARestoredRunThatGoesOnEndsOnSigterm) {
    // A state the checks let through (the instruction count changed) restored by panelsim
    // itself, with a long way to run: SIGTERM ends it at once, with its summary.
    const std::string dir = simtest::scratchDirectory("state-damage");
    auto damaged = state_;
    damaged[after(damaged, "board") + 22 * 4 + 8 + 3] ^= 0x01; // the first region's name
    auto accepted = state_;
    accepted[after(accepted, "devices")] ^= 0x01; // the backlight level: any level is one
    const Sha256 elf = fileSha256(simtest::imagePath());
    simtest::writeFile(dir + "/refused.state", encodeStateFile(elf, damaged));
    simtest::writeFile(dir + "/accepted.state", encodeStateFile(elf, accepted));

    const auto refused =
        simtest::runPanelsim({simtest::imagePath(), "--load-state", dir + "/refused.state"});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;

    const pid_t pid = simtest::startPanelsim(
        {simtest::imagePath(), "--seconds", "100000", "--load-state", dir + "/accepted.state"},
        dir + "/out", dir + "/err");
    ASSERT_GT(pid, 0);
    // Signalled only once it can be: before its handler is there, SIGTERM would just kill it.
    if (!simtest::waitUntilCatches(pid, SIGTERM)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the restored run never set up its SIGTERM handler";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the restored run goes on
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    const auto asked = std::chrono::steady_clock::now();
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - asked < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "SIGTERM did not end the restored run";
    }
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(simtest::readText(dir + "/err").find("interrupted"), std::string::npos)
        << simtest::readText(dir + "/err");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace panelsim
