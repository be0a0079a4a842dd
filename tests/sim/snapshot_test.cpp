// Saved states on the real image: a run saved at a moment and restored in a fresh process
// goes on exactly as the run that was never interrupted, wherever the moment falls; a state
// file that does not fit is refused with one line and exit status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "sim_test_support.h"

namespace {

using nlohmann::json;
using simtest::runPanelsim;

std::vector<json> readTrace(const std::string& path) {
    std::vector<json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const json r = json::parse(line);
        // Screenshot records name their file, which differs from run to run.
        if (r["kind"] != "screenshot") {
            out.push_back(r);
        }
    }
    return out;
}

std::uint64_t at(const json& r) {
    return r["t_us"].get<std::uint64_t>();
}

// Where a moment lies, found in the uninterrupted run's trace.
using Finder = std::function<std::uint64_t(const std::vector<json>&)>;

std::uint64_t firstTime(const std::vector<json>& trace, const std::function<bool(const json&)>& p) {
    for (const json& r : trace) {
        if (p(r)) {
            return at(r);
        }
    }
    ADD_FAILURE() << "no such moment in the trace";
    return 0;
}

class Snapshot : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string lacks = simtest::imageLacks({"CanvasMsgProc", "SysTickIntHandler"});
        if (!lacks.empty()) {
            GTEST_SKIP() << lacks;
        }
        dir_ = simtest::scratchDirectory("snapshot");
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }
    std::vector<std::string> run(std::vector<std::string> extra) const {
        std::vector<std::string> args = {simtest::imagePath(), "--seconds", "1.3", "--tick-us",
                                         "100"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::string dir_;
};

TEST_F(Snapshot, RestoredRunGoesOnAsTheUninterruptedOne) {
    const auto full =
        runPanelsim(run({"--trace", dir_ + "/full.jsonl", "--shot-at",
                         "1.25:" + dir_ + "/full-1.25.png", "--screenshot", dir_ + "/full.png"}));
    ASSERT_EQ(full.status, 0) << full.err;
    const std::vector<json> trace = readTrace(dir_ + "/full.jsonl");
    ASSERT_GT(trace.size(), 1000u);

    const std::vector<std::pair<std::string, Finder>> moments = {
        // inside the reset routine's delay: the state is the one before start-up
        {"before the first paint", [](const auto&) { return 50'000; }},
        {"inside a paint's message procedure",
         [](const auto& t) {
             return firstTime(t,
                              [](const json& r) {
                                  return r["kind"] == "service" &&
                                         r["name"] == "display1.lineDrawH";
                              }) +
                    1;
         }},
        {"inside a SysTick handler that interrupted a paint",
         [](const auto& t) {
             bool painting = false;
             for (const json& r : t) {
                 if (r["kind"] == "guest_call" && r["entry"] == "CanvasMsgProc") {
                     painting = true;
                 } else if (r["kind"] == "guest_return") {
                     painting = false;
                 } else if (painting && r["kind"] == "tick") {
                     return at(r);
                 }
             }
             ADD_FAILURE() << "no tick during a paint";
             return std::uint64_t{0};
         }},
        {"mid-scan, between the time-out and the read",
         [](const auto& t) {
             return firstTime(t, [](const json& r) {
                 return r["kind"] == "service" && r["name"] == "uart_SetTimeOut" && at(r) > 500'000;
             });
         }},
        {"while a reply is on the wire",
         [](const auto& t) {
             for (const json& r : t) {
                 if (r["kind"] == "serial" && r["start_us"].get<std::uint64_t>() > 700'000) {
                     return r["start_us"].get<std::uint64_t>() +
                            r["elapsed_us"].get<std::uint64_t>() / 2;
                 }
             }
             ADD_FAILURE() << "no serial exchange";
             return std::uint64_t{0};
         }},
        {"between two steps of the loop", [](const auto&) { return 1'000'000; }},
    };
    const auto screen = simtest::readFile(dir_ + "/full.png");
    const auto screenLate = simtest::readFile(dir_ + "/full-1.25.png");
    for (const auto& [name, find] : moments) {
        SCOPED_TRACE(name);
        const std::uint64_t t = find(trace);
        const std::string state = dir_ + "/s.state";
        const auto saved = runPanelsim(run({"--save-state", state + "@" + std::to_string(t) + "us",
                                            "--trace", dir_ + "/saved.jsonl"}));
        ASSERT_EQ(saved.status, 0) << saved.err;
        // Saving does not change the run it is taken from.
        EXPECT_EQ(readTrace(dir_ + "/saved.jsonl"), trace);
        const auto restored = runPanelsim(
            run({"--load-state", state, "--trace", dir_ + "/rest.jsonl", "--shot-at",
                 "1.25:" + dir_ + "/rest-1.25.png", "--screenshot", dir_ + "/rest.png"}));
        ASSERT_EQ(restored.status, 0) << restored.err;
        std::vector<json> tail;
        for (const json& r : trace) {
            if (at(r) >= t) {
                tail.push_back(r);
            }
        }
        const std::vector<json> rest = readTrace(dir_ + "/rest.jsonl");
        ASSERT_FALSE(tail.empty());
        EXPECT_EQ(rest.size(), tail.size());
        for (std::size_t i = 0; i < std::min(rest.size(), tail.size()); ++i) {
            ASSERT_EQ(rest[i], tail[i]) << "record " << i << " of the tail from " << t << " us";
        }
        EXPECT_EQ(simtest::readFile(dir_ + "/rest.png"), screen);
        EXPECT_EQ(simtest::readFile(dir_ + "/rest-1.25.png"), screenLate);
    }
}

TEST_F(Snapshot, AStateThatDoesNotFitIsRefusedWithOneLine) {
    const std::string good = dir_ + "/good.state";
    ASSERT_EQ(runPanelsim({simtest::imagePath(), "--seconds", "0.3", "--save-state", good}).status,
              0);
    const auto bytes = simtest::readFile(good);
    ASSERT_GT(bytes.size(), 1000u);

    auto variant = [&](const std::string& name, std::vector<std::uint8_t> b) {
        const std::string path = dir_ + "/" + name + ".state";
        simtest::writeFile(path, b);
        return path;
    };
    auto flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x10;
    auto flippedHeader = bytes;
    flippedHeader[9] ^= 0x01; // the format version
    const std::vector<std::uint8_t> cut(
        bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 3));
    const std::vector<std::uint8_t> stub(bytes.begin(), bytes.begin() + 20);
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a flipped byte", {"--load-state", variant("flipped", flipped)}, "damaged"},
        {"another format version", {"--load-state", variant("version", flippedHeader)}, "format"},
        {"cut to a third", {"--load-state", variant("cut", cut)}, "truncated"},
        {"cut inside its header", {"--load-state", variant("stub", stub)}, "truncated"},
        {"not a state file", {"--load-state", variant("text", text)}, "not a panelsim state"},
        {"missing", {"--load-state", dir_ + "/none.state"}, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = runPanelsim(run(c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing may run";
    }
    // The state of this image for another one.
    const auto other = runPanelsim({simtest::faultImagePath("loop"), "--load-state", good});
    EXPECT_EQ(other.status, 2) << other.err;
    EXPECT_EQ(std::count(other.err.begin(), other.err.end(), '\n'), 1) << other.err;
    EXPECT_NE(other.err.find("another image"), std::string::npos) << other.err;
}

TEST_F(Snapshot, AStateRestoredOntoAnotherKindOfFarSideSaysSoAndGoesOn) {
    const std::string withPeer = dir_ + "/peer.state";
    const std::string withModule = dir_ + "/module.state";
    ASSERT_EQ(runPanelsim({simtest::imagePath(), "--seconds", "0.3", "--com1", "pty",
                           "--save-state", withPeer})
                  .status,
              0);
    ASSERT_EQ(
        runPanelsim({simtest::imagePath(), "--seconds", "0.3", "--save-state", withModule}).status,
        0);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--load-state", withPeer}, "COM1: the state was saved with a peer on this port"},
        {{"--load-state", withModule, "--com1", "pty"},
         "COM1: the state was saved with a built-in ai device on this port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {simtest::imagePath(), "--seconds", "0.5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = runPanelsim(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("summary:"), std::string::npos) << "the run goes on";
    }
    // The same kind of far side: nothing to say.
    const auto same =
        runPanelsim({simtest::imagePath(), "--seconds", "0.5", "--load-state", withModule});
    EXPECT_EQ(same.err.find("the state was saved with"), std::string::npos) << same.err;
}

} // namespace
