// The live view on the real image: the simulation on a thread of its own behind the server,
// driven through HTTP as a page drives it. Also the snapshots and the screen encodings the
// server hands out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "sim/board/board.h"
#include "sim/board/symbol_table.h"
#include "sim/display/frame_buffer.h"
#include "sim/live/live_session.h"
#include "sim/live/screen_encoding.h"
#include "sim/simulation/recording.h"
#include "sim/simulation/simulation.h"
#include "sim/simulation/simulation_builder.h"

namespace panelsim::live {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(Snapshots, OnlyAChangeMakesANewVersionAndOnlyNewPixelsANewScreen) {
    LiveState state;
    std::vector<std::uint16_t> pixels(16, 0);
    state.publish({{"a", 1}}, pixels);
    const auto first = state.latest();
    state.publish({{"a", 1}}, pixels);
    EXPECT_EQ(state.latest(), first);

    state.publish({{"a", 2}}, pixels);
    EXPECT_EQ(state.latest()->version, 2u);
    EXPECT_EQ(state.latest()->screenVersion, 1u);
    EXPECT_EQ(state.latest()->screen, first->screen); // shared, not copied

    pixels[3] = 7;
    state.publish({{"a", 2}}, pixels);
    EXPECT_EQ(state.latest()->version, 3u);
    EXPECT_EQ(state.latest()->screenVersion, 2u);
    EXPECT_EQ(json::parse(state.latest()->stateJson)["screenVersion"], 2);
    EXPECT_EQ((*first->screen)[3], 0); // what a reader already holds stays as it was
}

TEST(Snapshots, SerialBytesThatAreNotUtf8StillPublish) {
    // A peer on COM1 may answer anything; the state must still reach the pages.
    LiveState state;
    const std::vector<std::uint16_t> pixels(4, 0);
    ASSERT_NO_THROW(state.publish({{"reply", "12\xff\xfe\r"}}, pixels));
    const json published = json::parse(state.latest()->stateJson);
    EXPECT_EQ(published["reply"], "12\uFFFD\uFFFD\r");
    EXPECT_EQ(published["version"], 1);
}

TEST(Snapshots, TheListenerHearsEachNewSnapshotUntilItIsCleared) {
    LiveState state;
    std::vector<std::uint16_t> pixels(4, 0);
    int heard = 0;
    state.setListener([&] { ++heard; });
    state.publish({{"a", 1}}, pixels);
    state.publish({{"a", 1}}, pixels); // nothing new
    state.publish({{"a", 2}}, pixels);
    EXPECT_EQ(heard, 2);
    state.setListener({});
    state.publish({{"a", 3}}, pixels);
    EXPECT_EQ(heard, 2);
}

TEST(ScreenEncoding, PngAndRgbaCarryThePixelsAsTheScreenshotsDo) {
    FrameBuffer frame;
    for (int i = 0; i < FrameBuffer::kWidth * FrameBuffer::kHeight; i += 37) {
        frame.pixelDraw(i % FrameBuffer::kWidth, i / FrameBuffer::kWidth,
                        static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFF);
    }
    const std::string png = encodePng(frame.pixels(), FrameBuffer::kWidth, FrameBuffer::kHeight);
    ASSERT_FALSE(png.empty());
    const auto path = std::filesystem::temp_directory_path() /
                      ("live_screen_" + std::to_string(::getpid()) + ".png");
    std::ofstream(path, std::ios::binary) << png;
    FrameBuffer back;
    std::string error;
    ASSERT_TRUE(readPng(path.string(), back, &error)) << error;
    std::filesystem::remove(path);
    EXPECT_EQ(back.pixels(), frame.pixels());

    const std::string rgba = screenRgba(frame.pixels());
    ASSERT_EQ(rgba.size(), frame.pixels().size() * 4);
    for (std::size_t i = 0; i < frame.pixels().size(); i += 1001) {
        const std::uint32_t rgb = FrameBuffer::toRgb(frame.pixels()[i]);
        EXPECT_EQ(static_cast<std::uint8_t>(rgba[i * 4]), rgb >> 16);
        EXPECT_EQ(static_cast<std::uint8_t>(rgba[i * 4 + 1]), (rgb >> 8) & 0xFF);
        EXPECT_EQ(static_cast<std::uint8_t>(rgba[i * 4 + 2]), rgb & 0xFF);
        EXPECT_EQ(static_cast<std::uint8_t>(rgba[i * 4 + 3]), 0xFF);
    }
    EXPECT_TRUE(encodePng(frame.pixels(), 10, 10).empty()); // wrong size: nothing, no crash
}

TEST(LiveSessionLifetime, TheSimulationMayRunOnAfterTheSessionEnds) {
    if (!std::filesystem::exists(PANEL_APP_ELF)) {
        GTEST_SKIP() << "no image at " << PANEL_APP_ELF << " (build the arm preset)";
    }
    SimulationConfig config;
    config.elf = PANEL_APP_ELF;
    config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
    Simulation sim(std::move(config));
    sim.boot();
    auto session = std::make_unique<LiveSession>(sim);
    session.reset();
    // Scans and beeps still notify whoever subscribed; the ended session must not be reached.
    const std::uint64_t scans = sim.counters().scans;
    sim.runUntil(sim.now() + 500'000);
    EXPECT_GT(sim.counters().scans, scans);
}

// The page shows the names the image's table gives and marks the variables named ..._ERROR,
// whichever project the image is (tests/sim/images/var_table_image.S for the others).
TEST(LiveSessionState, VariablesGoByTheImagesOwnNames) {
    struct Case {
        std::string image;
        std::vector<std::string> names;
        std::vector<std::string> errors;
    };
    const std::string others = VAR_TABLE_IMAGE_DIR;
    const std::vector<Case> cases = {
        {others + "/var_table_errors.elf",
         {"Pump_Pressure", "Pump_ERROR", "Tank_ERROR"},
         {"Pump_ERROR", "Tank_ERROR"}},
        {others + "/var_table_no_errors.elf", {"Pump_Pressure", "Tank_Level"}, {}},
        {PANEL_APP_ELF,
         {"Dev_Q_5120_1_AI0", "Dev_Q_5120_1_AI1", "Dev_Q_5120_1_AI2", "Dev_Q_5120_1_AI3",
          "Dev_Q_5120_1_AI4", "Dev_Q_5120_1_AI5", "Dev_Q_5120_1_AI6", "Dev_Q_5120_1_AI7",
          "Dev_Q_5120_1_ENABLE_AI", "Dev_Q_5120_1_R_ACTION", "Dev_Q_5120_1_W_ACTION",
          "Dev_Q_5120_1_ERROR", "Dev_Q_5120_1_ENABLE_DEVICE", "__UNDEFINED__"},
         {"Dev_Q_5120_1_ERROR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        if (!std::filesystem::exists(c.image)) {
            if (c.image == PANEL_APP_ELF) {
                GTEST_SKIP() << "no image at " << PANEL_APP_ELF << " (build the arm preset)";
            }
            ADD_FAILURE() << "no image at " << c.image;
            continue;
        }
        SimulationConfig config;
        config.elf = c.image;
        config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
        Simulation sim(std::move(config));
        sim.boot();
        sim.runUntil(100'000);
        LiveSession session(sim);
        const json state = session.state();
        std::vector<std::string> names;
        for (const auto& v : state["variables"]) {
            names.push_back(v["name"]);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(state["errorVariables"].get<std::vector<std::string>>(), c.errors);
    }
}

// What the image writes to its console reaches the page as text it can show as it stands
// (tests/sim/images/console_image.S), with the counts of all it wrote.
TEST(LiveSessionState, TheConsoleArrivesSafeToShow) {
    SimulationConfig config;
    config.elf = std::string(VAR_TABLE_IMAGE_DIR) + "/console_image.elf";
    config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
    Simulation sim(std::move(config));
    LiveSession before(sim);
    EXPECT_EQ(before.state()["console"], (json{{"text", ""}, {"bytes", 0}, {"records", 0}}));
    sim.boot();
    sim.runUntil(100'000);
    LiveSession session(sim);
    const json console = session.state()["console"];
    EXPECT_EQ(console["text"], "<b>bold</b> & \\x1B[31mred\\x1B[0m caf\u00e9\n"
                               "bell\\x07 byte\\xFF turned\\u202Etxet\n");
    EXPECT_EQ(console["bytes"], 60);
    EXPECT_EQ(console["records"], 1);
}

// The real image under a live session on its own thread, as `panelsim --http` runs it.
class LiveRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(PANEL_APP_ELF)) {
            GTEST_SKIP() << "no image at " << PANEL_APP_ELF << " (build the arm preset)";
        }
        std::promise<int> port;
        auto portReady = port.get_future();
        recordingPath = ::testing::TempDir() + "live-run-" + std::to_string(getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
        runner = std::thread([this, &port] {
            // COM1 as the first panelsim wired it, and a second module on COM2, recorded.
            SimulationRequest request;
            request.elf = PANEL_APP_ELF;
            request.ports.push_back(PortRequest{});
            PortRequest com2;
            com2.port = "COM2";
            com2.wiring = "ai,address=2";
            request.ports.push_back(com2);
            request.recordPath = recordingPath;
            configure(request);
            const bool inMemory = request.traceToMemory;
            BuiltSimulation built = buildSimulation(request);
            Simulation& sim = *built.simulation;
            if (!sim.symbols().find("Dev_Q_5120_1_AI0")) {
                port.set_value(-1);
                return;
            }
            sim.boot();
            LiveSession session(sim);
            std::string error;
            if (!session.listen("127.0.0.1", 0, error)) {
                port.set_value(0);
                return;
            }
            port.set_value(session.server().port());
            session.run([this] { return stopping.load(); }, UINT64_MAX);
            built.recorder->input("end", sim.now());
            // Read on this thread, once the run is over: the touches the resident was fed.
            if (!inMemory) {
                return;
            }
            trace = sim.board().tracer().records();
            for (const auto& record : sim.board().tracer().records()) {
                if (record.value("kind", "") == "touch") {
                    touches.push_back(record);
                }
            }
        });
        port_ = portReady.get();
        if (port_ == -1) {
            GTEST_SKIP() << "the image has no process variables yet";
        }
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        stopRun();
        std::filesystem::remove(recordingPath);
    }
    virtual void configure(SimulationRequest& request) { request.traceToMemory = true; }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(5, 0);
        return c;
    }
    json state() const {
        const auto res = client().Get("/api/state");
        return res ? json::parse(res->body) : json{};
    }
    // Polls the state until the predicate holds (at most about five seconds).
    template <typename Predicate>
    json waitFor(Predicate holds) const {
        json s = state();
        for (int i = 0; i < 250 && !holds(s); ++i) {
            std::this_thread::sleep_for(20ms);
            s = state();
        }
        return s;
    }
    static int variable(const json& s, const std::string& name) {
        for (const auto& v : s["variables"]) {
            if (v["name"] == name) {
                return v["value"].get<int>();
            }
        }
        return -999;
    }

    void stopRun() {
        stopping = true;
        if (runner.joinable()) {
            runner.join();
        }
    }

    std::atomic<bool> stopping{false};
    std::thread runner;
    std::vector<json> touches; // filled when the run has stopped
    std::vector<json> trace;   // the same
    std::string recordingPath;
    int port_ = 0;
};

TEST_F(LiveRun, ASecondModuleOnCom2IsDrivenAndReadAndTheRecordingReplays) {
    auto c = client();
    const json ports = state()["ports"];
    ASSERT_EQ(ports.size(), 2u) << ports.dump();
    EXPECT_EQ(ports[1]["port"], "COM2");
    EXPECT_EQ(ports[1]["wiring"], "module model at address 02");
    EXPECT_EQ(ports[1]["device"], "ai");
    ASSERT_EQ(
        c.Post("/api/channel", R"({"port":"COM2","channel":3,"value":1.5})", "application/json")
            ->status,
        200);
    ASSERT_EQ(c.Post("/api/control",
                     R"({"port":"COM2","control":"fault","fault":"late","on":true})",
                     "application/json")
                  ->status,
              200);
    ASSERT_EQ(c.Post("/api/channel", R"({"channel":0,"value":12.7})", "application/json")->status,
              200);
    const json s = waitFor([](const json& n) {
        return n["ports"][1]["state"]["faults"] == json::array({"late"}) &&
               variable(n, "Dev_Q_5120_1_AI0") == 12;
    });
    EXPECT_EQ(s["ports"][1]["state"]["channels"][3], 1.5);
    EXPECT_EQ(s["ports"][1]["state"]["address"], 2);
    // COM1's module is the page's first one, and only COM1's channel 0 changed there.
    EXPECT_EQ(s["module"], s["ports"][0]["state"]);
    EXPECT_EQ(s["module"]["channels"][3], 0.0);
    EXPECT_EQ(s["module"]["faults"], json::array());
    stopRun();

    // The recording names both ports and the page's controls, and plays the run back.
    const Recording recording = readRecording(recordingPath);
    EXPECT_EQ(recording.header["ports"]["COM2"], "module model at address 02");
    const auto com2 = std::count_if(recording.inputs.begin(), recording.inputs.end(),
                                    [](const json& r) { return r.value("port", "") == "COM2"; });
    EXPECT_EQ(com2, 2);
    SimulationRequest again;
    again.elf = PANEL_APP_ELF;
    again.replay = &recording;
    again.replayName = recordingPath;
    again.traceToMemory = true;
    BuiltSimulation replay = buildSimulation(again);
    replay.simulation->runUntil(*recording.end);
    EXPECT_EQ(replay.simulation->board().tracer().records(), trace);
}

TEST_F(LiveRun, BadRequestsChangeNothingAndAGoodOneTakesEffectAfterTheNextScan) {
    auto c = client();
    const json before = waitFor([](const json& s) { return s["scans"].get<int>() > 0; });
    ASSERT_GT(before["scans"].get<int>(), 0);
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/api/channel", R"({"channel":0,"value":NaN})"},
             {"/api/channel", R"({"channel":8,"value":5})"},
             {"/api/fault", R"({"fault":"silence","on":"yes"})"},
             {"/api/touch", R"({"kind":"down","x":400,"y":10})"},
             {"/api/clock/halt", "{}"}}) {
        EXPECT_EQ(c.Post(path, body, "application/json")->status, 400) << path << body;
    }
    // Two more scans later the module still reads as before and nothing was faulted.
    const int scans = before["scans"].get<int>();
    const json after = waitFor([&](const json& s) { return s["scans"].get<int>() >= scans + 2; });
    EXPECT_EQ(after["module"]["channels"], before["module"]["channels"]);
    EXPECT_EQ(after["module"]["faults"], json::array());
    EXPECT_EQ(after["paused"], false);
    EXPECT_EQ(variable(after, "Dev_Q_5120_1_ERROR"), 0);
    EXPECT_EQ(after["beeps"], before["beeps"]);
    EXPECT_GT(after["t_us"].get<std::uint64_t>(), before["t_us"].get<std::uint64_t>());

    ASSERT_EQ(c.Post("/api/channel", R"({"channel":0,"value":12.7})", "application/json")->status,
              200);
    const json set = waitFor([](const json& s) { return variable(s, "Dev_Q_5120_1_AI0") == 12; });
    EXPECT_EQ(variable(set, "Dev_Q_5120_1_AI0"), 12);

    ASSERT_EQ(c.Post("/api/fault", R"({"fault":"silence","on":true})", "application/json")->status,
              200);
    EXPECT_EQ(
        variable(waitFor([](const json& s) { return variable(s, "Dev_Q_5120_1_ERROR") == 1; }),
                 "Dev_Q_5120_1_ERROR"),
        1);
    ASSERT_EQ(c.Post("/api/fault", R"({"fault":"silence","on":false})", "application/json")->status,
              200);
    EXPECT_EQ(
        variable(waitFor([](const json& s) { return variable(s, "Dev_Q_5120_1_ERROR") == 0; }),
                 "Dev_Q_5120_1_ERROR"),
        0);
    stopRun();
    EXPECT_TRUE(touches.empty()) << "the refused touch reached the resident";
}

TEST_F(LiveRun, NanAndInfinitiesGoInAndComeOutAsTheCommandLineWritesThem) {
    auto c = client();
    for (const char* body : {R"({"channel":1,"value":"nan"})", R"({"channel":2,"value":"inf"})",
                             R"({"channel":3,"value":"-inf"})"}) {
        ASSERT_EQ(c.Post("/api/channel", body, "application/json")->status, 200) << body;
    }
    // The integer variables saturate (NaN becomes 0) once a scan has read them.
    const json s = waitFor([](const json& n) {
        return variable(n, "Dev_Q_5120_1_AI3") == std::numeric_limits<std::int32_t>::min();
    });
    EXPECT_EQ(s["module"]["channels"][1], "nan");
    EXPECT_EQ(s["module"]["channels"][2], "inf");
    EXPECT_EQ(s["module"]["channels"][3], "-inf");
    EXPECT_EQ(variable(s, "Dev_Q_5120_1_AI1"), 0);
    EXPECT_EQ(variable(s, "Dev_Q_5120_1_AI2"), std::numeric_limits<std::int32_t>::max());
    const json& last = s["serial"].back();
    ASSERT_EQ(last["result"], "readings") << last.dump();
    EXPECT_EQ(last["readings"][1], "nan");
    EXPECT_EQ(last["readings"][3], "-inf");
    // Named as in the trace's serial records.
    EXPECT_EQ(last["timed_out"], false);
    EXPECT_EQ(last["t_us"].get<std::uint64_t>(),
              last["start_us"].get<std::uint64_t>() + last["elapsed_us"].get<std::uint64_t>());
}

TEST_F(LiveRun, APageThatDisconnectsMidStreamLeavesTheRunGoing) {
    for (int page = 0; page < 3; ++page) {
        int chunks = 0;
        client().Get("/api/events", [&](const char*, std::size_t) { return ++chunks < 2; });
        EXPECT_EQ(chunks, 2);
    }
    const json s = state();
    const int ticks = s["ticks"].get<int>();
    const json later = waitFor([&](const json& n) { return n["ticks"].get<int>() >= ticks + 20; });
    EXPECT_GE(later["ticks"].get<int>(), ticks + 20);
}

TEST_F(LiveRun, PauseHoldsTheClockAndSingleTickAdvancesOneTick) {
    auto c = client();
    ASSERT_EQ(c.Post("/api/clock/pause", "", "application/json")->status, 200);
    const json paused = waitFor([](const json& s) { return s["paused"] == true; });
    ASSERT_EQ(paused["paused"], true);
    std::this_thread::sleep_for(200ms);
    const json held = state();
    EXPECT_EQ(held["ticks"], paused["ticks"]);
    EXPECT_EQ(held["t_us"], paused["t_us"]);

    ASSERT_EQ(c.Post("/api/clock/step", "", "application/json")->status, 200);
    const int ticks = held["ticks"].get<int>();
    const json stepped = waitFor([&](const json& s) { return s["ticks"].get<int>() > ticks; });
    EXPECT_EQ(stepped["ticks"].get<int>(), ticks + 1);
    EXPECT_EQ(stepped["paused"], true);

    ASSERT_EQ(c.Post("/api/clock/resume", "", "application/json")->status, 200);
    const json resumed = waitFor([&](const json& s) { return s["ticks"].get<int>() > ticks + 5; });
    EXPECT_GT(resumed["ticks"].get<int>(), ticks + 5);
}

TEST_F(LiveRun, APressDragAndReleaseReachTheResidentInOrderAtPanelCoordinates) {
    auto c = client();
    for (const char* body :
         {R"({"kind":"down","x":10,"y":20})", R"({"kind":"move","x":11,"y":22})",
          R"({"kind":"move","x":319,"y":239})", R"({"kind":"up","x":319,"y":239})"}) {
        ASSERT_EQ(c.Post("/api/touch", body, "application/json")->status, 200) << body;
    }
    const int scans = state()["scans"].get<int>();
    const json later = waitFor([&](const json& s) { return s["scans"].get<int>() > scans; });
    // Frame 1 has no widget that takes a touch: no touch beep.
    EXPECT_EQ(later["touchBeeps"], 0);
    stopRun();
    ASSERT_EQ(touches.size(), 4u);
    const std::vector<std::tuple<std::string, int, int>> expected = {
        {"down", 10, 20}, {"move", 11, 22}, {"move", 319, 239}, {"up", 319, 239}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(touches[i]["touch"], std::get<0>(expected[i]));
        EXPECT_EQ(touches[i]["x"], std::get<1>(expected[i]));
        EXPECT_EQ(touches[i]["y"], std::get<2>(expected[i]));
        EXPECT_EQ(touches[i]["queued"], 1) << "the resident kept the pointer message";
    }
}

TEST_F(LiveRun, TheStateCarriesTheLastExchangesUpToItsLimit) {
    const auto scans = [](const json& s) { return s["scans"].get<std::size_t>(); };
    const json early = waitFor([&](const json& s) { return scans(s) >= 1; });
    ASSERT_GE(scans(early), 1u);
    EXPECT_LE(early["serial"].size(), std::max<std::size_t>(scans(early), 1));
    // Far enough past the early look (which a loaded machine may take late) that every exchange
    // it saw has left the list.
    const std::size_t enough = scans(early) + kSerialShown + 1;
    const json later = waitFor([&](const json& s) { return scans(s) >= enough; });
    ASSERT_GE(scans(later), enough);
    const json& serial = later["serial"];
    ASSERT_EQ(serial.size(), kSerialShown);
    // The newest ones, oldest first.
    for (std::size_t i = 1; i < serial.size(); ++i) {
        EXPECT_LT(serial[i - 1]["start_us"].get<std::uint64_t>(),
                  serial[i]["start_us"].get<std::uint64_t>());
    }
    EXPECT_LE(serial.back()["t_us"].get<std::uint64_t>(), later["t_us"].get<std::uint64_t>());
    EXPECT_GT(serial.front()["start_us"].get<std::uint64_t>(),
              early["serial"].back()["start_us"].get<std::uint64_t>());
}

TEST(LiveSessionLimits, TheSimulationsQueueTakesItsLimitOfRequestsAndRefusesOneMore) {
    if (!std::filesystem::exists(PANEL_APP_ELF)) {
        GTEST_SKIP() << "no image at " << PANEL_APP_ELF << " (build the arm preset)";
    }
    SimulationConfig config;
    config.elf = PANEL_APP_ELF;
    config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
    Simulation sim(std::move(config));
    sim.boot();
    LiveSession session(sim);
    std::string error;
    ASSERT_TRUE(session.listen("127.0.0.1", 0, error)) << error;
    // Nothing runs the simulation here, so nothing leaves the queue.
    httplib::Client c("127.0.0.1", session.server().port());
    c.set_read_timeout(5, 0);
    for (int i = 0; i < kMaxQueuedRequests; ++i) {
        const auto res = c.Post("/api/clock/step", "{}", "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << "request " << i;
    }
    const auto refused = c.Post("/api/clock/step", "{}", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_NE(refused->body.find("too many requests"), std::string::npos) << refused->body;
}

// The same run with --trace FILE.
class LiveRunTracingToFile : public LiveRun {
  protected:
    void configure(SimulationRequest& request) override { request.tracePath = path; }
    const std::string path =
        ::testing::TempDir() + "live-run-trace-" + std::to_string(getpid()) + ".jsonl";
};

TEST_F(LiveRunTracingToFile, AReaderSeesEveryRecordSoFarWhileTheRunGoesOn) {
    // Paused, the run writes nothing more: what the file holds then is all there is.
    ASSERT_EQ(client().Post("/api/clock/pause", "", "application/json")->status, 200);
    const json paused = waitFor([](const json& s) { return s["paused"] == true; });
    ASSERT_EQ(paused["paused"], true);
    const int ticks = paused["ticks"].get<int>();
    ASSERT_GT(ticks, 0);
    std::string text;
    int lastTick = -1;
    for (int i = 0; i < 150 && lastTick != ticks; ++i) {
        std::this_thread::sleep_for(20ms);
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const json record = json::parse(line, nullptr, false);
            if (!record.is_discarded() && record.value("kind", "") == "tick") {
                lastTick = record["n"].get<int>();
            }
        }
    }
    EXPECT_EQ(lastTick, ticks) << "the trace's last tick, while the run is paused";
    EXPECT_TRUE(text.ends_with('\n')) << "the file ends in the middle of a record";
    stopRun();
    std::remove(path.c_str());
}

} // namespace
} // namespace panelsim::live

namespace panelsim::live {
namespace {

// The flash counter example behind a live session: its flash as the page reads it, and the
// page's power cut, noted once for the recording.
TEST(LiveFlash, ThePageSeesTheFlashAndCutsThePower) {
    if (!std::filesystem::exists(FLASH_COUNTER_ELF)) {
        GTEST_FAIL() << "no image at " << FLASH_COUNTER_ELF;
    }
    const std::string recorded =
        (std::filesystem::temp_directory_path() / ("live-cut-" + std::to_string(getpid())))
            .string();
    Recorder recorder(recorded, json{{"elf", FLASH_COUNTER_ELF}});
    std::promise<int> port;
    auto portReady = port.get_future();
    std::atomic<bool> stopping{false};
    std::thread runner([&] {
        SimulationConfig config;
        config.elf = FLASH_COUNTER_ELF;
        config.recorder = &recorder;
        Simulation sim(std::move(config));
        sim.boot();
        LiveSession session(sim);
        std::string error;
        port.set_value(session.listen("127.0.0.1", 0, error) ? session.server().port() : 0);
        session.run([&] { return stopping.load(); }, UINT64_MAX);
    });
    struct Join {
        std::atomic<bool>& stopping;
        std::thread& runner;
        ~Join() {
            stopping = true;
            runner.join();
        }
    } join{stopping, runner};
    const int p = portReady.get();
    ASSERT_GT(p, 0);
    httplib::Client c("127.0.0.1", p);
    c.set_read_timeout(5, 0);
    const auto state = [&] { return json::parse(c.Get("/api/state")->body); };
    json s = state();
    for (int i = 0; i < 250 && s["flash"]["operationCount"].get<int>() < 2; ++i) {
        std::this_thread::sleep_for(20ms);
        s = state();
    }
    ASSERT_GE(s["flash"]["operationCount"].get<int>(), 2);
    EXPECT_EQ(s["flash"]["store"], "memory");
    EXPECT_EQ(s["flash"]["operations"][0]["kind"], "erase");
    const auto flash = c.Get("/api/flash");
    ASSERT_EQ(flash->body.size(), 0x10000u);
    EXPECT_EQ(flash->body.substr(0, 4), "CNTR"); // the counter's first record

    ASSERT_EQ(c.Post("/api/clock/power-cut", "", "application/json")->status, 200);
    for (int i = 0; i < 250 && state()["poweredOff"] != true; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    const json off = state();
    ASSERT_EQ(off["poweredOff"], true);
    EXPECT_EQ(off["powerCutUs"], off["t_us"]);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(state()["ticks"], off["ticks"]); // the panel runs no more
    std::vector<json> cuts;
    std::ifstream in(recorded);
    for (std::string line; std::getline(in, line);) {
        const json r = json::parse(line);
        if (r.value("control", "") == "power_cut") {
            cuts.push_back(r);
        }
    }
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0]["at_us"], off["powerCutUs"]);
    std::filesystem::remove(recorded);
}

} // namespace
} // namespace panelsim::live
