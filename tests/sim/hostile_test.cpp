// Images that misbehave towards the platform (tests/sim/images/hostile_image.S): each run must
// end with status 0 or 3, within a bound, in bounded memory, and a SIGTERM must end it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A run that has not ended by then hangs; far above what any case needs, even under the
// sanitizers on two cores.
constexpr double kHangSeconds = 120;
// Peak resident memory no case may pass (the sanitizer build idles at about 90 MB; the
// failures these cases catch grew to gigabytes).
constexpr long kMaxRssKb = 512 * 1024;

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

// Runs panelsim on the image; with sigtermAfter >= 0, sends SIGTERM that many seconds in.
Outcome runImage(const std::string& image, std::vector<std::string> args,
                 double sigtermAfter = -1) {
    const std::string dir = simtest::scratchDirectory("hostile");
    const std::string outPath = dir + "/stdout.txt";
    const std::string errPath = dir + "/stderr.txt";
    args.insert(args.begin(), image);
    args.insert(args.begin(), simtest::panelsimPath());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    Outcome o;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return o;
    }
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double sigtermAt = -1;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (sigtermAfter >= 0 && sigtermAt < 0 && elapsed() >= sigtermAfter) {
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
    const auto text = [](const std::string& path) {
        std::ifstream in(path);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    };
    o.out = text(outPath);
    o.err = text(errPath);
    return o;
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
      << (o.hung ? ", hung" : "") << "\n"
      << o.err;
    return s.str();
}

TEST(Hostile, EveryImageEndsSoundlyInBoundedTimeAndMemory) {
    const std::vector<std::string> second = {"--seconds", "1"};
    const std::string loop = "widget links form a loop";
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
    };
    // Every service that takes an address or a handle, called with wild ones; the touch makes
    // a wild root or widget reachable.
    for (const char* slot :
         {"5", "7", "8", "9", "10", "11", "14", "15", "16", "17", "18", "20", "34", "39", "64"}) {
        cases.push_back({std::string("wild_slot_") + slot,
                         {"--seconds", "1", "--touch", "0.5:10,10"},
                         {0, 3},
                         ""});
    }
    for (const auto& c : cases) {
        const std::string image = hostileImage(c.image);
        SCOPED_TRACE(image);
        const Outcome o = runImage(image, c.args);
        EXPECT_FALSE(o.hung) << describe(o);
        EXPECT_TRUE(c.statuses.contains(o.status)) << describe(o);
        EXPECT_LT(o.maxRssKb, kMaxRssKb) << describe(o);
        if (!c.said.empty()) {
            EXPECT_NE(o.err.find(c.said), std::string::npos) << describe(o);
        }
        if (c.said.find("walk") != std::string::npos) {
            EXPECT_NE(o.err.find(loop), std::string::npos) << describe(o);
        }
        if (o.status == 0) {
            // A run that does not fault reaches its end.
            EXPECT_NE(o.out.find("  virtual time  1.000000 s"), std::string::npos) << o.out;
        }
        EXPECT_EQ(o.err.find("internal error"), std::string::npos) << describe(o);
    }
}

TEST(Hostile, TheTwoDisplayTableEntriesRefuseWildContexts) {
    for (const char* word : {"8", "9"}) {
        const Outcome o =
            runImage(hostileImage(std::string("wild_display_") + word), {"--seconds", "1"});
        SCOPED_TRACE(word);
        EXPECT_EQ(o.status, 3) << describe(o);
        EXPECT_NE(o.err.find("bad service argument"), std::string::npos) << describe(o);
    }
}

TEST(Hostile, SigtermEndsABusyOrIdleImageWithinASecond) {
    for (const char* name : {"self_paint", "fpu"}) {
        SCOPED_TRACE(name);
        const Outcome o = runImage(hostileImage(name), {"--seconds", "100000"}, 0.5);
        EXPECT_EQ(o.status, 130) << describe(o);
        EXPECT_LT(o.afterSigterm, 1.0) << describe(o);
        EXPECT_NE(o.err.find("interrupted at"), std::string::npos) << describe(o);
    }
}

} // namespace
