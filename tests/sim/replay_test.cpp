// A session recorded against a real peer on a pty, played back without it: the test's own
// responder answers the panel's requests with good replies, then garbage, then silence, then
// good replies again, at wall-clock times; the replay's trace and screen are the recorded
// run's.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"

namespace {

using nlohmann::json;
using panelsim::testutil::ChildProcess;
using Clock = std::chrono::steady_clock;

std::vector<json> readLines(const std::string& path) {
    std::vector<json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        out.push_back(json::parse(line));
    }
    return out;
}

std::vector<json> withoutScreenshots(std::vector<json> trace) {
    std::erase_if(trace, [](const json& r) { return r["kind"] == "screenshot"; });
    return trace;
}

// Answers every request on the pty until the panel closes it or the time is up.
void respond(const std::string& pty, Clock::time_point start, std::chrono::seconds limit) {
    const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << pty;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    std::string pending;
    while (Clock::now() - start < limit) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        if ((p.revents & POLLIN) == 0) {
            break; // the panel has gone
        }
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto cr = pending.find('\r'); cr != std::string::npos; cr = pending.find('\r')) {
            pending.erase(0, cr + 1);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            std::string reply;
            if (s < 0.8) {
                reply = "01=+1.5,+2,-3,+4,+5,+6,+7,+8\r";
            } else if (s < 1.4) {
                reply = "\xff#$%&garbage\x01\r";
            } else if (s < 1.9) {
                reply.clear(); // silence: the panel times out
            } else {
                reply = "01=+10,+20,+30,+40,+50,+60,+70,+80\r";
            }
            if (!reply.empty() && write(fd, reply.data(), reply.size()) < 0) {
                break;
            }
        }
    }
    close(fd);
}

TEST(Replay, APtySessionReplaysWithTheSameTraceAndScreen) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("panelsim-replay-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    ChildProcess panel({PANELSIM_EXE, PANEL_APP_ELF, "--com1", "pty", "--realtime", "--seconds",
                        "2.6", "--record", dir + "/rec.jsonl", "--trace", dir + "/live.jsonl",
                        "--screenshot", dir + "/live.png"});
    const std::string first = panel.readLine();
    ASSERT_EQ(first.rfind("COM1: ", 0), 0u) << first;
    const auto start = Clock::now();
    respond(first.substr(first.rfind(' ') + 1), start, std::chrono::seconds(20));
    panel.readAll();
    ASSERT_EQ(panel.wait(), 0);

    // The recording holds what makes this test: good replies, garbage and time-outs.
    const auto recording = readLines(dir + "/rec.jsonl");
    int good = 0;
    int garbage = 0;
    int silent = 0;
    for (const json& r : recording) {
        if (r["kind"] != "serial") {
            continue;
        }
        const std::string reply = r["reply"];
        good += reply.rfind("01=", 0) == 0 ? 1 : 0;
        garbage += reply.find("garbage") != std::string::npos ? 1 : 0;
        silent += r["timed_out"].get<bool>() && reply.empty() ? 1 : 0;
    }
    EXPECT_GT(good, 2);
    EXPECT_GT(garbage, 0);
    EXPECT_GT(silent, 0);
    EXPECT_EQ(recording.back()["kind"], "end");

    ChildProcess replay({PANELSIM_EXE, PANEL_APP_ELF, "--replay", dir + "/rec.jsonl", "--trace",
                         dir + "/replay.jsonl", "--screenshot", dir + "/replay.png"});
    const std::string out = replay.readAll();
    ASSERT_EQ(replay.wait(), 0) << out;
    const auto live = withoutScreenshots(readLines(dir + "/live.jsonl"));
    const auto again = withoutScreenshots(readLines(dir + "/replay.jsonl"));
    ASSERT_GT(live.size(), 100u);
    EXPECT_EQ(again.size(), live.size());
    for (std::size_t i = 0; i < std::min(live.size(), again.size()); ++i) {
        ASSERT_EQ(again[i], live[i]) << "record " << i;
    }
    std::ifstream a(dir + "/live.png", std::ios::binary);
    std::ifstream b(dir + "/replay.png", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
              std::string(std::istreambuf_iterator<char>(b), {}));
    std::filesystem::remove_all(dir);
}

TEST(Replay, ModulesAndPeersOnTheOtherPortsAreNamedAndTheirRecordingReplays) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("panelsim-ports-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    ChildProcess panel({PANELSIM_EXE, PANEL_APP_ELF, "--seconds", "1", "--com2",
                        "ai,address=2,3=1.5,fault=silence@0.5", "--com3", "pty", "--record",
                        dir + "/rec.jsonl", "--trace", dir + "/run.jsonl"});
    // Only the peer needs telling where to connect, and it is told first.
    const std::string first = panel.readLine();
    EXPECT_EQ(first.rfind("COM3: pty /dev/", 0), 0u) << first;
    const std::string out = panel.readAll();
    ASSERT_EQ(panel.wait(), 0) << out;
    EXPECT_NE(out.find("  COM1          module model at address 01\n"
                       "  COM2          module model at address 02\n"
                       "  COM3          pty /dev/"),
              std::string::npos)
        << out;
    const auto recording = readLines(dir + "/rec.jsonl");
    EXPECT_EQ(recording.front()["ports"]["COM2"], "module model at address 02");
    EXPECT_EQ(recording.front()["ports"]["COM3"].get<std::string>().rfind("pty /dev/", 0), 0u);

    ChildProcess replay({PANELSIM_EXE, PANEL_APP_ELF, "--replay", dir + "/rec.jsonl", "--trace",
                         dir + "/again.jsonl"});
    const std::string replayed = replay.readAll();
    ASSERT_EQ(replay.wait(), 0) << replayed;
    EXPECT_NE(replayed.find("  COM2          replay of " + dir +
                            "/rec.jsonl\n"
                            "  COM3          replay of "),
              std::string::npos)
        << replayed;
    EXPECT_EQ(readLines(dir + "/again.jsonl"), readLines(dir + "/run.jsonl"));
    std::filesystem::remove_all(dir);
}

// The touches come from the recording alone (a replay takes no --touch): each reaches the
// panel at its recorded time, or the trace would differ.
TEST(Replay, RecordedTouchesReachThePanelAtTheirTimes) {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("panelsim-replay-touch-" + std::to_string(getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    ChildProcess recorded({PANELSIM_EXE, PANEL_APP_ELF, "--seconds", "1", "--touch", "0.5:52,71,80",
                           "--touch", "0.8:319,239", "--record", dir + "/rec.jsonl", "--trace",
                           dir + "/first.jsonl"});
    recorded.readAll();
    ASSERT_EQ(recorded.wait(), 0);
    ChildProcess replay({PANELSIM_EXE, PANEL_APP_ELF, "--replay", dir + "/rec.jsonl", "--trace",
                         dir + "/again.jsonl"});
    replay.readAll();
    ASSERT_EQ(replay.wait(), 0);
    const auto first = readLines(dir + "/first.jsonl");
    EXPECT_EQ(std::count_if(first.begin(), first.end(),
                            [](const json& r) { return r["kind"] == "touch"; }),
              4);
    EXPECT_EQ(readLines(dir + "/again.jsonl"), first);
    std::filesystem::remove_all(dir);
}

TEST(Replay, ARecordingThatDoesNotFitIsRefusedBeforeTheRun) {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("panelsim-replay-bad-" + std::to_string(getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    const std::string header =
        R"({"kind":"recording","format":1,"elf_sha256":"00","tick_us":10000})";
    struct Case {
        std::string what;
        std::string text;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"empty", "", "not a panelsim recording"},
        {"no header", R"({"kind":"end","t_us":5})", "not a panelsim recording"},
        {"another image", header + "\n" + R"({"kind":"end","t_us":5})", "another image"},
        {"not JSON", header + "\n{oops", ":2:"},
        {"time going back",
         header + "\n" + R"({"kind":"touch","t_us":9,"touch":"down","x":1,"y":1})" + "\n" +
             R"({"kind":"touch","t_us":5,"touch":"up","x":1,"y":1})",
         "backwards"},
        {"a touch of no kind",
         header + "\n" + R"({"kind":"touch","t_us":9,"touch":"tap","x":1,"y":1})", "touch"},
        // Each of these once ended the program or ran another run than the recorded one.
        {"a tick period as text", R"({"kind":"recording","format":1,"tick_us":"10000"})",
         ":1: tick_us"},
        {"a tick period beyond any", R"({"kind":"recording","format":1,"tick_us":1e300})",
         ":1: tick_us"},
        {"a tick period too short", R"({"kind":"recording","format":1,"tick_us":50})",
         ":1: tick_us"},
        {"a touch off the screen",
         header + "\n" + R"({"kind":"touch","t_us":9,"touch":"down","x":320,"y":1})", ":2:"},
        {"an end past any run", header + "\n" + R"({"kind":"end","t_us":9223372036854775808})",
         ":2: t_us"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/bad.jsonl";
        std::ofstream(path) << c.text;
        // Standard error on the pipe too: nothing may run, so all there is is the one line.
        ChildProcess run({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", PANELSIM_EXE, PANEL_APP_ELF,
                          "--replay", path});
        const std::string out = run.readAll();
        EXPECT_EQ(run.wait(), 2);
        EXPECT_EQ(out.rfind("panelsim: " + path, 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// Plays the code reader of examples/code_reader on the pty: one code at once, another when
// the panel's trigger comes.
void readCodes(const std::string& pty, std::chrono::seconds limit) {
    const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << pty;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    ASSERT_EQ(write(fd, "ABC\r", 4), 4);
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t n = (p.revents & POLLIN) != 0 ? read(fd, buffer, sizeof buffer) : -1;
        if (n <= 0) {
            break;
        }
        if (std::string(buffer, static_cast<std::size_t>(n)).find('T') != std::string::npos &&
            write(fd, "XYZ\r", 4) != 4) {
            break;
        }
    }
    close(fd);
}

void expectSameTrace(const std::string& dir) {
    const auto live = withoutScreenshots(readLines(dir + "/live.jsonl"));
    const auto again = withoutScreenshots(readLines(dir + "/replay.jsonl"));
    ASSERT_GT(live.size(), 50u);
    EXPECT_EQ(again.size(), live.size());
    for (std::size_t i = 0; i < std::min(live.size(), again.size()); ++i) {
        ASSERT_EQ(again[i], live[i]) << "record " << i;
    }
}

} // namespace

// The serial-port calls' bytes on a wall-clock line are recorded call by call ("line"
// records), and the replay answers each from them.
TEST(Replay, AnApplicationsOwnProtocolOnAPtyReplays) {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("panelsim-replay-reader-" + std::to_string(getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    ChildProcess panel({PANELSIM_EXE, CODE_READER_ELF, "--com2", "pty", "--realtime", "--seconds",
                        "1.5", "--touch", "0.6:160,180,80", "--record", dir + "/rec.jsonl",
                        "--trace", dir + "/live.jsonl"});
    const std::string first = panel.readLine();
    ASSERT_EQ(first.rfind("COM2: ", 0), 0u) << first;
    readCodes(first.substr(first.rfind(' ') + 1), std::chrono::seconds(20));
    const std::string out = panel.readAll();
    ASSERT_EQ(panel.wait(), 0);
    EXPECT_NE(out.find("Code_COUNT=2"), std::string::npos) << out;
    const auto recording = readLines(dir + "/rec.jsonl");
    EXPECT_TRUE(std::any_of(recording.begin(), recording.end(), [](const json& r) {
        return r["kind"] == "line" && r["call"] == "send" && r["bytes"] == "ACK:XYZ\r";
    }));

    ChildProcess replay({PANELSIM_EXE, CODE_READER_ELF, "--replay", dir + "/rec.jsonl", "--trace",
                         dir + "/replay.jsonl"});
    const std::string replayed = replay.readAll();
    ASSERT_EQ(replay.wait(), 0) << replayed;
    EXPECT_NE(replayed.find("Code_COUNT=2"), std::string::npos) << replayed;
    expectSameTrace(dir);
    std::filesystem::remove_all(dir);
}

// A digital I/O module with pulsing inputs and a fault, touched twice: its exchanges replay.
TEST(Replay, ARunWithTheDigitalModuleReplays) {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("panelsim-replay-dio-" + std::to_string(getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    const std::string module = std::string(PANEL_SOURCE_DIR) + "/examples/relay_switch/meter.json";
    ChildProcess recorded({PANELSIM_EXE, RELAY_SWITCH_ELF, "--seconds", "2", "--com2",
                           "dio,module=" + module + ",fault=silence@0.8-1", "--touch",
                           "0.5:170,45,80", "--touch", "0.9:170,45,80", "--record",
                           dir + "/rec.jsonl", "--trace", dir + "/live.jsonl"});
    const std::string out = recorded.readAll();
    ASSERT_EQ(recorded.wait(), 0) << out;
    EXPECT_NE(out.find("Relay_ON=0 Door_CLOSED=1"), std::string::npos) << out;
    ChildProcess replay({PANELSIM_EXE, RELAY_SWITCH_ELF, "--replay", dir + "/rec.jsonl", "--trace",
                         dir + "/replay.jsonl"});
    const std::string replayed = replay.readAll();
    ASSERT_EQ(replay.wait(), 0) << replayed;
    const auto variables = [](const std::string& summary) {
        const auto at = summary.find("variables");
        return summary.substr(at, summary.find('\n', at) - at);
    };
    EXPECT_EQ(variables(replayed), variables(out));
    expectSameTrace(dir);
    std::filesystem::remove_all(dir);
}
