// panelsim as a program: exit statuses and messages for bad input and faulting images, its
// outputs, and that two runs give the same trace and screen.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "sim/app/run.h"

#include "sim/display/frame_buffer.h"
#include "sim_test_support.h"

namespace {

using simtest::runPanelsim;

int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Program, BadArgumentsExitTwoWithOneLine) {
    const std::string elf = simtest::imagePath();
    const std::string dir = simtest::scratchDirectory("bad-args");
    const std::string scenario = dir + "/broken.json";
    simtest::writeFile(scenario, {'{', 'n', 'o', 't'});
    const std::vector<std::vector<std::string>> bad = {
        {},
        {elf, "--seconds", "x"},
        {elf, "--touch", "1:320,10"},
        {elf, "--tick-us", "0"},
        {elf, "--no-such-option"},
        {elf, "--ai", "8=1"},                     // no channel 8
        {elf, "--ai", "1=lots"},                  // not a number
        {elf, "--fault", "meltdown"},             // no such fault
        {elf, "--fault", "silence@2-1"},          // ends before it starts
        {elf, "--com1", "tcp:nowhere"},           // no port
        {elf, "--com1", "pty", "--ai", "0=1"},    // settings for a module that is not there
        {elf, "--trace", "/no/such/dir/t.jsonl"}, // a trace that cannot be written
        {elf, "--module", scenario},              // a scenario that is not JSON
        {elf, "--com2", "ai,9=1"},                // a port's device setting out of range
        {elf, "--com3", "ai,speed=3"},            // one the device does not take
        {elf, "--com4", "modem"},                 // neither a device nor a line
        {elf, "--com2", "ai,module=" + scenario}, // a port's scenario that is not JSON
    };
    for (const auto& args : bad) {
        const std::string shown = args.empty() ? "(no arguments)" : args.back();
        const auto r = runPanelsim(args);
        EXPECT_EQ(r.status, 2) << shown << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << shown << ": " << r.err;
        EXPECT_EQ(r.err.rfind("panelsim: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
    std::filesystem::remove_all(dir);
}

TEST(Program, UnusableImagesExitTwoWithOneLine) {
    const std::string dir = simtest::scratchDirectory("bad-elf");
    std::vector<std::string> files;
    auto add = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        simtest::writeFile(dir + "/" + name, bytes);
        files.push_back(dir + "/" + name);
    };
    add("empty.elf", {});
    add("text.elf", {'h', 'e', 'l', 'l', 'o', '\n'});
    files.push_back(simtest::panelsimPath()); // an ELF, but not for ARM
    files.push_back(dir + "/missing.elf");
    if (simtest::fileExists(simtest::imagePath())) {
        const auto image = simtest::readFile(simtest::imagePath());
        add("header-only.elf", {image.begin(), image.begin() + 40});
        add("half.elf", {image.begin(), image.begin() + static_cast<long>(image.size() / 2)});
    }
    for (const auto& file : files) {
        const auto r = runPanelsim({file, "--seconds", "0.1"});
        EXPECT_EQ(r.status, 2) << file << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << file << ": " << r.err;
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    }
    std::filesystem::remove_all(dir);
}

TEST(Program, GuestFaultsExitThreeWithAReport) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unmapped", "unmapped read"},
        {"park", "FaultISR"},
        {"undefined", "undefined instruction"},
        {"loop", "runaway"},
    };
    for (const auto& [kind, named] : cases) {
        // A short run keeps the endless loop's instruction budget small.
        const auto r = runPanelsim({simtest::faultImagePath(kind), "--seconds", "0.05"});
        EXPECT_EQ(r.status, 3) << kind << ": " << r.err;
        EXPECT_NE(r.err.find("guest fault"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(named), std::string::npos) << kind << ": " << r.err;
        EXPECT_NE(r.err.find("ResetISR"), std::string::npos) << kind << ": " << r.err;
        EXPECT_NE(r.out.find("summary:"), std::string::npos) << r.out;
    }
}

// A guest in an endless loop never hands back to the run's slices; SIGINT and SIGTERM must
// end the run anyway, with status 130 and the summary.
TEST(Program, SignalsEndARunWhateverTheGuestDoes) {
    for (int signal : {SIGTERM, SIGINT}) {
        const std::string dir = simtest::scratchDirectory("signal" + std::to_string(signal));
        const pid_t pid = simtest::startPanelsim(
            {simtest::faultImagePath("loop"), "--seconds", "1000000"}, dir + "/out", dir + "/err");
        ASSERT_NE(pid, -1);
        EXPECT_TRUE(simtest::waitUntilCatches(pid, signal));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // well inside the loop
        kill(pid, signal);
        int raw = 0;
        waitpid(pid, &raw, 0);
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), 130);
        const std::string errText = simtest::readText(dir + "/err");
        const std::string outText = simtest::readText(dir + "/out");
        EXPECT_NE(errText.find("interrupted"), std::string::npos) << errText;
        EXPECT_NE(outText.find("summary:"), std::string::npos) << outText;
        std::filesystem::remove_all(dir);
    }
}

class ProgramWithImage : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks({"main", "Dev_Q_5120_1_ERROR"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        dir = simtest::scratchDirectory(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }
    std::string dir;
};

TEST_F(ProgramWithImage, PrintsVariablesAfterEachScanAndASummary) {
    const auto r = runPanelsim({simtest::imagePath(), "--seconds", "1", "--ai", "2=7.9", "--vars",
                                "--widgets", "--screenshot", dir + "/end.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("scan 1 at "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("AI2=7 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("widgets:\ng_sRoot"), std::string::npos) << r.out;
    for (const char* line :
         {"  virtual time  1.000000 s", "  error         Dev_Q_5120_1_ERROR=0",
          "  beeps         1 (0 touch)", "  ticks         100 (every 10000 us)"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("  screenshot    " + dir + "/end.png"), std::string::npos);
    EXPECT_TRUE(simtest::fileExists(dir + "/end.png"));
}

TEST_F(ProgramWithImage, EveryTimeOptionTakesUnitsAndTheSummarySaysWhenShotsWereTaken) {
    const auto r = runPanelsim({simtest::imagePath(), "--seconds", "250ms", "--shot-at",
                                "10:" + dir + "/late.png", "--shot-at", "0.2s:" + dir + "/a.png",
                                "--touch", "150000us:5,5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  virtual time  0.250000 s"), std::string::npos) << r.out;
    // Asked for at 10 s, taken at the end of the run.
    EXPECT_NE(r.out.find("late.png at 0.250000 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a.png at 0.200000 s"), std::string::npos) << r.out;
}

TEST_F(ProgramWithImage, APressDueDuringStartUpIsHeldFromWhenItIsDelivered) {
    const std::string trace = dir + "/t.jsonl";
    const auto r = runPanelsim(
        {simtest::imagePath(), "--seconds", "1", "--touch", "0.05:10,10", "--trace", trace});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(trace);
    std::vector<nlohmann::json> touches;
    for (std::string line; std::getline(in, line);) {
        const auto record = nlohmann::json::parse(line);
        if (record["kind"] == "touch") {
            touches.push_back(record);
        }
    }
    ASSERT_EQ(touches.size(), 2u);
    const auto down = touches[0]["t_us"].get<std::uint64_t>();
    const auto up = touches[1]["t_us"].get<std::uint64_t>();
    EXPECT_GT(down, 50'000u) << "start-up takes longer than 50 ms";
    // Held the default 100 ms from delivery (the release waits for the step in progress).
    EXPECT_GE(up - down, 100'000u);
    EXPECT_LT(up - down, 120'000u);
}

TEST_F(ProgramWithImage, WatchPrintsEachSymbolAfterEachScanInItsType) {
    const auto r = runPanelsim({simtest::imagePath(), "--seconds", "0.35", "--vars", "--watch",
                                "g_TimerTicksCount", "--watch", "table_init_flag:u8", "--watch",
                                "Dev_Q_5120_1_AI0:i32", "--ai", "0=-3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each watch line follows its scan's line, at the same time; the first scan runs after
    // the twentieth tick (start-up waits 100 ms, then every tenth tick asks for one).
    const std::size_t scan = r.out.find("scan 1 at ");
    ASSERT_NE(scan, std::string::npos) << r.out;
    const std::string time = r.out.substr(scan + 10, r.out.find(':', scan) - scan - 10);
    EXPECT_NE(r.out.find("\nwatch 1 at " + time +
                         ": g_TimerTicksCount=20 table_init_flag=1 Dev_Q_5120_1_AI0=-3\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(": g_TimerTicksCount=30 "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    for (const auto& bad : {std::vector<std::string>{"--watch", "no_such_symbol"},
                            std::vector<std::string>{"--watch", "g_TimerTicksCount:u64"},
                            std::vector<std::string>{"--watch", ":u8"}}) {
        std::vector<std::string> args = {simtest::imagePath(), "--seconds", "0.1"};
        args.insert(args.end(), bad.begin(), bad.end());
        const auto refused = runPanelsim(args);
        EXPECT_EQ(refused.status, 2) << bad[1];
        EXPECT_EQ(refused.err.rfind("panelsim: --watch: ", 0), 0u) << refused.err;
        EXPECT_EQ(refused.out, "") << bad[1];
    }
}

TEST(Program, AnImageWithoutAVariableTableRunsWithNoneAndSaysSoOnce) {
    const auto r = runPanelsim({simtest::faultImagePath("loop"), "--seconds", "0.5", "--vars"});
    const std::string note = "no __var_table in the image, so it runs with no process variables";
    const std::size_t at = r.err.find(note);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("  variables     (none in the image)"), std::string::npos) << r.out;
}

// Another project's image (tests/sim/images/var_table_image.S): its own names, in full, and
// an error line for each variable named ..._ERROR, or none.
TEST(Program, AnotherImagesVariablesAndErrorVariablesGoByTheirOwnNames) {
    struct Case {
        const char* image;
        const char* variables;
        const char* error; // nullptr: no error line
    };
    for (const Case& c : {Case{"var_table_errors", "Pump_Pressure=42 Pump_ERROR=1 Tank_ERROR=0",
                               "Pump_ERROR=1 Tank_ERROR=0"},
                          Case{"var_table_no_errors", "Pump_Pressure=42 Tank_Level=7", nullptr}}) {
        const auto r = runPanelsim(
            {std::string(FAULT_IMAGE_DIR) + "/" + c.image + ".elf", "--seconds", "0.1"});
        ASSERT_EQ(r.status, 0) << c.image << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.image;
        EXPECT_NE(r.out.find(std::string("  variables     ") + c.variables + "\n"),
                  std::string::npos)
            << r.out;
        if (c.error != nullptr) {
            EXPECT_NE(r.out.find(std::string("  error         ") + c.error + "\n"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(r.out.find("  error "), std::string::npos) << r.out;
        }
    }
}

TEST_F(ProgramWithImage, BenchPrintsEveryFigure) {
    const auto r = runPanelsim({simtest::imagePath(), "--seconds", "0.2", "--bench"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* figure : {"reset routine to main's return", "tick that requests nothing",
                               "tick that requests a scan", "delivery of the first full paint",
                               "one I/O scan", "longest tick", "peak stack use",
                               "emulated instructions per second", "60 s run, built-in module"}) {
        EXPECT_NE(r.out.find(std::string("bench: ") + figure), std::string::npos) << figure;
    }
}

TEST_F(ProgramWithImage, ScreenshotAfterTheFirstPaintMatchesTheGoldenFrame) {
    const std::string golden = simtest::goldenPath("frame1.png");
    if (!simtest::fileExists(golden)) {
        GTEST_SKIP() << "no golden screen at " << golden << " yet";
    }
    // Start-up ends after its 100 ms delay; the first loop step paints.
    const auto r = runPanelsim(
        {simtest::imagePath(), "--seconds", "0.3", "--shot-at", "0.15:" + dir + "/early.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    panelsim::FrameBuffer shot, expected;
    std::string error;
    ASSERT_TRUE(panelsim::readPng(dir + "/early.png", shot, &error)) << error;
    ASSERT_TRUE(panelsim::readPng(golden, expected, &error)) << error;
    EXPECT_TRUE(shot.pixels() == expected.pixels());
}

TEST_F(ProgramWithImage, AScreenshotThatCannotBeWrittenFailsTheRun) {
    const auto r = runPanelsim(
        {simtest::imagePath(), "--seconds", "0.3", "--screenshot", dir + "/no/such/dir/x.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write screenshot"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("  screenshot"), std::string::npos) << "a file not written is listed";
}

TEST_F(ProgramWithImage, TwoRunsGiveTheSameTraceAndScreens) {
    auto run = [&](const std::string& tag) {
        return runPanelsim({simtest::imagePath(), "--seconds", "1.5", "--touch", "0.7:50,60,80",
                            "--fault", "garbage@0.9-1.1", "--ai", "0=3.25", "--trace",
                            dir + "/" + tag + ".jsonl", "--shot-at",
                            "0.5:" + dir + "/" + tag + "-early.png", "--screenshot",
                            dir + "/" + tag + ".png"});
    };
    const auto a = run("a");
    const auto b = run("b");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // The screenshot records name their own files; everything else must match.
    auto trace = [&](const std::string& tag) {
        std::ifstream in(dir + "/" + tag + ".jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"kind\":\"screenshot\"") == std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    const auto traceA = trace("a");
    EXPECT_GT(traceA.size(), 100u);
    EXPECT_TRUE(traceA == trace("b"));
    EXPECT_TRUE(simtest::readFile(dir + "/a.png") == simtest::readFile(dir + "/b.png"));
    EXPECT_TRUE(simtest::readFile(dir + "/a-early.png") == simtest::readFile(dir + "/b-early.png"));
}

// An error of panelsim's own (here thrown by the live driver) ends the run with one line and
// the summary, not with an abort.
TEST(Program, AHostErrorEndsTheRunWithOneLineAndTheSummary) {
    const std::string why = simtest::imageLacks({"main"});
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    panelsim::RunOptions options;
    options.elf = simtest::imagePath();
    options.http = true;
    const panelsim::LiveDriver failing =
        [](panelsim::Simulation&, const panelsim::RunOptions&, const std::function<bool()>&,
           std::ostream&, std::ostream&) -> int { throw std::runtime_error("lost the\nview"); };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(panelsim::runPanel(options, out, err, failing), panelsim::kExitFailure);
    EXPECT_EQ(err.str(), "panelsim: internal error: lost the view\n");
    EXPECT_NE(out.str().find("summary:"), std::string::npos);
}

} // namespace
