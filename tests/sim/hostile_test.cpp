// Images that misbehave towards the platform (tests/sim/images/hostile_image.S): each run must
// end with status 0 or 3, within a bound, in bounded memory, and a SIGTERM must end it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A run that has not ended by then hangs; far above what any case needs, even under the
// sanitizers on two cores.
constexpr double kHangSeconds = 120;
// Peak resident memory no case may pass (the sanitizer build idles at about 90 MB; the
// failures these cases catch grew to gigabytes).
constexpr long kMaxRssKb = 512 * 1024;

// A signalled run must end within this of the signal: it ends within a second, so this only
// leaves room for the sanitizers and a loaded machine. A hang guard, not a speed figure.
constexpr double kSigtermBoundSeconds = 5;
// How long a run goes on after it has set up its signal handlers before SIGTERM comes.
constexpr double kSigtermAfterSeconds = 0.3;
// Runs at a time: enough to keep the suite fast, few enough for two cores; fewer when
// PANEL_JOBS asks for fewer jobs.
unsigned parallelRuns() {
    constexpr unsigned kMost = 4;
    const char* jobs = std::getenv("PANEL_JOBS");
    const long asked = jobs != nullptr ? std::strtol(jobs, nullptr, 10) : 0;
    return asked > 0 && asked < kMost ? static_cast<unsigned>(asked) : kMost;
}

struct Outcome {
    int status = -1; // exit status, -1 when killed by a signal
    bool hung = false;
    double seconds = 0;       // wall time of the whole run
    double afterSigterm = -1; // wall time from SIGTERM to the end, when one was sent
    long maxRssKb = 0;
    std::string out;
    std::string err;
};

std::string hostileImage(const std::string& name) {
    return std::string(FAULT_IMAGE_DIR) + "/hostile_" + name + ".elf";
}

// True once the process has a handler for the signal (its SigCgt mask in /proc).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
        }
    }
    return false;
}

// One panelsim run; with sigtermAfter >= 0, SIGTERM that many seconds after the run has set
// up its handler (a signal before that would only kill it).
struct PanelRun {
    std::string image;
    std::vector<std::string> args;
    double sigtermAfter = -1;
};

Outcome runImage(const PanelRun& run, const std::string& scratchName) {
    const std::string dir = simtest::scratchDirectory(scratchName);
    const std::string outPath = dir + "/stdout.txt";
    const std::string errPath = dir + "/stderr.txt";
    std::vector<std::string> args = run.args;
    args.insert(args.begin(), run.image);
    Outcome o;
    const auto start = Clock::now();
    const pid_t pid = simtest::startPanelsim(args, outPath, errPath);
    if (pid == -1) {
        ADD_FAILURE() << "cannot start " << simtest::panelsimPath();
        return o;
    }
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double armedAt = -1; // when the run was seen to catch SIGTERM
    double sigtermAt = -1;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (run.sigtermAfter >= 0 && armedAt < 0 && catches(pid, SIGTERM)) {
            armedAt = elapsed();
        }
        if (armedAt >= 0 && sigtermAt < 0 && elapsed() >= armedAt + run.sigtermAfter) {
            sigtermAt = elapsed();
            kill(pid, SIGTERM);
        }
        if (elapsed() > kHangSeconds) {
            o.hung = true;
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    o.seconds = elapsed();
    if (sigtermAt >= 0) {
        o.afterSigterm = o.seconds - sigtermAt;
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.maxRssKb = usage.ru_maxrss;
    o.out = simtest::readText(outPath);
    o.err = simtest::readText(errPath);
    std::filesystem::remove_all(dir);
    return o;
}

Outcome runImage(const std::string& image, std::vector<std::string> args,
                 double sigtermAfter = -1) {
    return runImage(PanelRun{image, std::move(args), sigtermAfter}, "hostile");
}

// The runs, a few at a time; the outcomes in the runs' order.
std::vector<Outcome> runAll(const std::vector<PanelRun>& runs) {
    std::vector<Outcome> outcomes(runs.size());
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> workers;
    for (unsigned w = 0, n = parallelRuns(); w < n; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < runs.size(); i = next++) {
                outcomes[i] = runImage(runs[i], "hostile-" + std::to_string(i));
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    return outcomes;
}

struct HostileCase {
    std::string image;
    std::vector<std::string> args;
    std::set<int> statuses;
    std::string said; // in stderr; "" for nothing in particular
};

std::string describe(const Outcome& o) {
    std::ostringstream s;
    s << "status " << o.status << ", " << o.seconds << " s, " << o.maxRssKb << " KB"
      << (o.hung ? ", hung" : "");
    if (o.afterSigterm >= 0) {
        s << ", " << o.afterSigterm << " s after SIGTERM";
    }
    s << "\n" << o.err;
    return s.str();
}

const std::string kLoop = "widget links form a loop";

// Every misbehaving image, as a one-second run.
std::vector<HostileCase> hostileCases() {
    const std::vector<std::string> second = {"--seconds", "1"};
    std::vector<HostileCase> cases = {
        // The longest delay, for ever: the run ends at --seconds, inside a delay.
        {"delay_storm", second, {0}, ""},
        // Loops in the links, found by both walks and by a touch.
        {"sibling_loop", second, {3}, "pre-order walk"},
        {"climb_loop", second, {3}, "post-order walk"},
        {"child_loop", {"--seconds", "1", "--touch", "0.5:10,10"}, {3}, "post-order walk"},
        // A paint that queues a paint of itself keeps the image busy, not broken.
        {"self_paint", second, {0}, ""},
        // Wild pointers: a fault report, or nothing when the service does not read them.
        {"wild_driver", second, {3}, "pixelDrawMultiple"},
        {"stack_overflow", second, {3}, "stack overflow"},
        {"arm_mode", second, {3}, "without the Thumb bit"},
        {"fpu", second, {0, 3}, ""},
        // ARMv8-M branches the core lacks: the engine would raise their exception for ever.
        {"bxns", second, {3}, "exception raised"},
        {"blxns", second, {3}, "exception raised"},
        // A loop that never calls the platform runs up to the run's instruction budget.
        {"spin", second, {3}, "runaway"},
        // A Modbus read into a buffer outside memory: the report names the call.
        {"modbus_buffer", second, {3}, "service mrm_ReadAIO: the values buffer at 0xB0000000"},
        // The serial-port and remote-module calls check a buffer and its length first.
        {"serial_buffer", second, {3}, "service uart_Recv: read of 64 bytes at 0xB0000000"},
        {"serial_length", second, {3}, "service uart_BinWrite: a buffer of 4294967295 bytes"},
        {"vexa_buffer", second, {3}, "service vexa_ReadAIAll: read of 32 bytes at 0xB0000000"},
    };
    // Every service that takes an address or a handle, called with wild ones; the touch makes
    // a wild root or widget reachable.
    for (const char* slot : {"5", "7", "8", "9", "10", "11", "14", "15", "16", "17", "18", "20",
                             "34", "39", "64", "81", "82", "83", "84", "85", "86", "87", "88", "89",
                             // the user flash's offsets and buffers, the idle hook's procedure
                             "74", "75", "76", "78", "79", "91"}) {
        cases.push_back({std::string("wild_slot_") + slot,
                         {"--seconds", "1", "--touch", "0.5:10,10"},
                         {0, 3},
                         ""});
    }
    return cases;
}

// The two display-table entries that take a context, handed wild ones.
std::vector<HostileCase> displayCases() {
    std::vector<HostileCase> cases;
    for (const char* word : {"8", "9"}) {
        cases.push_back(
            {std::string("wild_display_") + word, {"--seconds", "1"}, {3}, "bad service argument"});
    }
    return cases;
}

std::vector<PanelRun> oneSecondRuns(const std::vector<HostileCase>& cases) {
    std::vector<PanelRun> runs;
    for (const auto& c : cases) {
        runs.push_back({hostileImage(c.image), c.args});
    }
    return runs;
}

void expectSoundEnd(const HostileCase& c, const Outcome& o) {
    EXPECT_FALSE(o.hung) << describe(o);
    EXPECT_TRUE(c.statuses.contains(o.status)) << describe(o);
    EXPECT_LT(o.maxRssKb, kMaxRssKb) << describe(o);
    if (!c.said.empty()) {
        EXPECT_NE(o.err.find(c.said), std::string::npos) << describe(o);
    }
    if (c.said.find("walk") != std::string::npos) {
        EXPECT_NE(o.err.find(kLoop), std::string::npos) << describe(o);
    }
    EXPECT_EQ(o.err.find("internal error"), std::string::npos) << describe(o);
}

TEST(Hostile, EveryImageEndsSoundlyInBoundedTimeAndMemory) {
    const auto cases = hostileCases();
    const auto outcomes = runAll(oneSecondRuns(cases));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HostileCase& c = cases[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(hostileImage(c.image));
        expectSoundEnd(c, o);
        if (o.status == 0) {
            // A run that does not fault reaches its end.
            EXPECT_NE(o.out.find("  virtual time  1.000000 s"), std::string::npos) << o.out;
        }
    }
}

// A receive with a time-out of 49 days on a silent line, again and again: the first call
// waits only to the run's end, the next ends the run, on lines of virtual time and on a pty
// alike. Without that the run would jump 49 days and then run every tick it skipped. The
// state saved at that end must be one the next run takes.
TEST(Hostile, AWaitPastTheRunsEndEndsWithTheRunAndItsStateLoads) {
    const std::string dir = simtest::scratchDirectory("hostile-serial-wait");
    const auto statePath = [&](std::size_t i) { return dir + "/" + std::to_string(i) + ".state"; };
    std::vector<PanelRun> runs;
    for (const char* wiring : {"", "ai,fault=silence", "pty"}) {
        std::vector<std::string> args = {"--seconds", "1", "--save-state", statePath(runs.size())};
        if (*wiring != 0) {
            args.insert(args.end(), {"--com2", wiring});
        }
        runs.push_back({hostileImage("serial_wait"), args});
    }
    // A delay that outlasts the run ends it the same way (the ticks it owed are dropped).
    runs.push_back({hostileImage("delay_storm"), {"--seconds", "1", "--save-state", statePath(3)}});
    for (const Outcome& o : runAll(runs)) {
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_NE(o.out.find("  virtual time  1.0000"), std::string::npos) << o.out;
        EXPECT_EQ(o.err.find("internal error"), std::string::npos) << describe(o);
    }
    std::vector<PanelRun> resumed;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::vector<std::string> args = {"--load-state", statePath(i), "--seconds", "1.5"};
        args.insert(args.end(), runs[i].args.begin() + 4, runs[i].args.end());
        resumed.push_back({runs[i].image, args});
    }
    // The saved panel had ended inside its call, which was given up: restored, it stays ended.
    for (const Outcome& o : runAll(resumed)) {
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_NE(o.out.find("  virtual time  1.0000"), std::string::npos) << o.out;
    }
    std::filesystem::remove_all(dir);
}

TEST(Hostile, TheTwoDisplayTableEntriesRefuseWildContexts) {
    const auto cases = displayCases();
    const auto outcomes = runAll(oneSecondRuns(cases));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].image);
        EXPECT_EQ(outcomes[i].status, 3) << describe(outcomes[i]);
        EXPECT_NE(outcomes[i].err.find("bad service argument"), std::string::npos)
            << describe(outcomes[i]);
    }
}

TEST(Hostile, SigtermEndsABusyOrIdleImageWithinASecond) {
    for (const char* name : {"self_paint", "fpu"}) {
        SCOPED_TRACE(name);
        const Outcome o = runImage(hostileImage(name), {"--seconds", "100000"}, 0.5);
        EXPECT_EQ(o.status, 130) << describe(o);
        EXPECT_LT(o.afterSigterm, kSigtermBoundSeconds) << describe(o);
        EXPECT_NE(o.err.find("interrupted at"), std::string::npos) << describe(o);
    }
}

// Whatever the image does, a run meant to last for days ends soon after SIGTERM, with its
// summary: interrupted (130), or with its fault report when it faulted first (3).
TEST(Hostile, SigtermEndsEveryImageWhateverItDoes) {
    auto cases = hostileCases();
    const auto display = displayCases();
    cases.insert(cases.end(), display.begin(), display.end());
    // A receive with a time-out of 49 days on a pty nobody opens: a wait in wall time.
    cases.push_back({"serial_wait", {"--seconds", "1", "--com2", "pty"}, {0}, ""});
    std::vector<PanelRun> runs;
    for (const auto& c : cases) {
        PanelRun run{hostileImage(c.image), c.args, kSigtermAfterSeconds};
        ASSERT_EQ(run.args.at(0), "--seconds") << c.image;
        run.args.at(1) = "100000";
        runs.push_back(std::move(run));
    }
    const auto outcomes = runAll(runs);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        HostileCase c = cases[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(hostileImage(c.image));
        const bool faulted = o.status == 3;
        if (faulted) {
            // It may fault before the signal; then it must be a fault it may have.
            EXPECT_TRUE(c.statuses.contains(3)) << describe(o);
            EXPECT_NE(o.err.find("guest fault"), std::string::npos) << describe(o);
        } else {
            EXPECT_EQ(o.status, 130) << describe(o);
            EXPECT_NE(o.err.find("interrupted at"), std::string::npos) << describe(o);
            c.said.clear(); // what it would say at its fault
        }
        c.statuses = {3, 130};
        expectSoundEnd(c, o);
        if (o.afterSigterm >= 0) {
            EXPECT_LT(o.afterSigterm, kSigtermBoundSeconds) << describe(o);
        } else {
            EXPECT_TRUE(faulted) << "ended before the signal without a fault: " << describe(o);
        }
        EXPECT_NE(o.out.find("summary:"), std::string::npos) << o.out;
    }
}

} // namespace
