// The ports of one simulation: the control surface over the devices wired to them, what it
// refuses, what it notes for a recording; a device on a schedule of its own waking the loop;
// the devices' part of a saved state.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/base/state_stream.h"
#include "sim/module/built_in_line.h"
#include "sim/module/device.h"
#include "sim/simulation/recording.h"
#include "sim/simulation/simulation.h"
#include "sim/simulation/simulation_builder.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

using nlohmann::json;

PortRequest wired(const std::string& port, const std::string& wiring) {
    PortRequest r;
    r.port = port;
    r.wiring = wiring;
    return r;
}

BuiltSimulation twoModules(const std::string& record = {}) {
    SimulationRequest request;
    request.elf = simtest::imagePath();
    request.ports = {PortRequest{}, wired("COM2", "ai,address=2")};
    request.recordPath = record;
    return buildSimulation(request);
}

class Ports : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks({"main"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

TEST_F(Ports, TheControlSurfaceDrivesAndReadsEachPortsDeviceAlone) {
    BuiltSimulation built = twoModules();
    Simulation& sim = *built.simulation;
    sim.runUntil(300'000);
    ControlSurface& controls = sim.controls();
    EXPECT_TRUE(controls.namesPorts());
    const auto ports = controls.ports();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1].port, "COM2");
    EXPECT_EQ(ports[1].deviceType, "ai");
    EXPECT_EQ(controls.control("com2", "channel", std::vector<std::string>{"3", "1.5"}),
              "channel 3 reads 1.5");
    controls.control("COM2", "fault", json{{"fault", "silence"}, {"on", true}});
    EXPECT_EQ(controls.deviceState("COM2")["channels"][3], 1.5);
    EXPECT_EQ(controls.deviceState("COM2")["faults"], json::array({"silence"}));
    EXPECT_EQ(controls.deviceState("COM1")["channels"][3], 0.0);
    EXPECT_EQ(controls.deviceState("COM1")["faults"], json::array());
    // COM1's module still answers the image; the scans see it.
    sim.runUntil(600'000);
    for (const auto& v : sim.variables()) {
        if (v.name == "Dev_Q_5120_1_ERROR") {
            EXPECT_EQ(v.value, 0);
        }
    }
}

TEST_F(Ports, WhatCannotBeDoneIsRefusedWithOneLineAndChangesNothing) {
    SimulationRequest request;
    request.elf = simtest::imagePath();
    request.ports = {PortRequest{}, wired("COM3", "pty")};
    BuiltSimulation built = buildSimulation(request);
    ControlSurface& controls = built.simulation->controls();
    const json before = controls.deviceState("COM1");
    struct Case {
        const char* port;
        const char* control;
        json arguments;
        bool controlError;
        const char* says;
    };
    for (const auto& c :
         {Case{"COM2", "channel", {{"channel", 0}, {"value", 1}}, true, "COM2 is not wired"},
          Case{"COM3",
               "channel",
               {{"channel", 0}, {"value", 1}},
               true,
               "COM3 is not wired to a built-in device (pty /dev/"},
          Case{"COM1", "melt", json::object(), true, "COM1 has no control 'melt' (channel, "},
          Case{"COM1", "channel", {{"channel", 8}, {"value", 1}}, false, "channel must be"},
          Case{"COM1", "fault", {{"fault", "smoke"}, {"on", true}}, false, "must be one of"}}) {
        try {
            controls.control(c.port, c.control, c.arguments);
            ADD_FAILURE() << c.port << " " << c.control << " carried out";
        } catch (const ControlError& e) {
            EXPECT_TRUE(c.controlError) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        } catch (const InputError& e) {
            EXPECT_FALSE(c.controlError) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(controls.deviceState("COM1"), before);
    EXPECT_THROW(controls.deviceState("COM3"), ControlError);
}

TEST_F(Ports, EveryControlIsNotedForTheRecordingWhicheverFrontEndGaveIt) {
    const std::string path = simtest::scratchDirectory("ports-notes") + "/rec.jsonl";
    std::uint64_t cutAt = 0;
    {
        BuiltSimulation built = twoModules(path);
        Simulation& sim = *built.simulation;
        sim.runUntil(200'000);
        sim.controls().control("COM2", "fault",
                               json{{"fault", "late"}, {"on", true}, {"seconds", 0.25}});
        sim.controls().control("COM1", "channel", std::vector<std::string>{"0", "nan"});
        sim.controls().pause();
        sim.controls().resume();
        // A time that has passed means now: noted as the time the cut takes effect.
        cutAt = sim.now();
        sim.controls().powerCut(cutAt - 50'000);
        sim.runUntil(400'000);
        EXPECT_TRUE(sim.poweredOff());
        EXPECT_EQ(sim.now(), cutAt);
    }
    const Recording recording = readRecording(path);
    std::vector<json> notes;
    for (const json& r : recording.inputs) {
        if (r["kind"] != "serial") {
            json copy = r;
            copy.erase("t_us");
            notes.push_back(copy);
        }
    }
    const std::vector<json> expected{
        {{"kind", "module"},
         {"port", "COM2"},
         {"control", "fault"},
         {"fault", "late"},
         {"on", true},
         {"seconds", 0.25}},
        {{"kind", "module"},
         {"port", "COM1"},
         {"control", "channel"},
         {"channel", 0},
         {"value", "nan"}},
        {{"kind", "control"}, {"control", "pause"}},
        {{"kind", "control"}, {"control", "resume"}},
        {{"kind", "control"}, {"control", "power_cut"}, {"at_us", cutAt}}};
    EXPECT_EQ(notes, expected);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

// A device that speaks on its own every 50 ms, noting the simulation's time whenever it does.
class Clockwork final : public Device {
  public:
    explicit Clockwork(const Simulation*& sim) : sim_(sim) {}
    std::string_view type() const override { return "clockwork"; }
    std::string description() const override { return "clockwork"; }
    void receive(char, WireTime, DeviceOutputs&) override {}
    std::optional<WireTime> nextDue() const override { return WireTime::at(next_); }
    void advance(WireTime now, DeviceOutputs& out) override {
        seenAt.push_back(sim_ != nullptr ? sim_->now() : 0);
        out.push_back({"T", now, false});
        next_ += 50'000;
    }
    std::vector<ControlSpec> controls() const override { return {}; }
    std::string control(const std::string&, const ControlArguments&, std::uint64_t) override {
        return {};
    }
    json state(std::uint64_t) const override { return nullptr; }
    void save(StateWriter&) const override {}
    void restore(StateReader&) override {}

    std::vector<std::uint64_t> seenAt;

  private:
    const Simulation*& sim_;
    std::uint64_t next_ = 125'000;
};

TEST_F(Ports, ADeviceOnItsOwnScheduleWakesTheLoopAtItsTimes) {
    const Simulation* running = nullptr;
    Clockwork clockwork(running);
    SimulationConfig config;
    config.elf = simtest::imagePath();
    config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
    config.ports.push_back(std::make_unique<PortWiring>(
        "COM4", std::make_unique<BuiltInLine>(clockwork), "clockwork"));
    Simulation sim(std::move(config));
    running = &sim;
    sim.runUntil(400'000);
    // Between ticks, while the image sleeps, the loop wakes at each of its times.
    EXPECT_EQ(clockwork.seenAt,
              (std::vector<std::uint64_t>{125'000, 175'000, 225'000, 275'000, 325'000, 375'000}));
}

TEST_F(Ports, ASavedStateKeepsEveryPortsDeviceAndTheFirstPortsBytesAsBefore) {
    // COM1 alone: the state holds no part for the ports beyond the first module's place.
    SimulationRequest alone;
    alone.elf = simtest::imagePath();
    alone.ports = {PortRequest{}};
    BuiltSimulation one = buildSimulation(alone);
    one.simulation->runUntil(500'000);
    const auto state = one.simulation->saveState();
    const std::string text(state.begin(), state.end());
    const std::string tag = std::string("\x05\0\0\0\0\0\0\0", 8) + "ports";
    EXPECT_EQ(text.find(tag), std::string::npos);

    BuiltSimulation built = twoModules();
    built.simulation->runUntil(500'000);
    built.simulation->controls().control("COM2", "channel", std::vector<std::string>{"5", "-2.5"});
    const auto saved = built.simulation->saveState();
    EXPECT_NE(std::string(saved.begin(), saved.end()).find(tag), std::string::npos);
    BuiltSimulation restored = twoModules();
    restored.simulation->restoreState(saved);
    EXPECT_EQ(restored.simulation->controls().deviceState("COM2")["channels"][5], -2.5);
    EXPECT_EQ(restored.simulation->saveState(), saved);
    // A run without COM2 takes the state all the same, keeping the panel's side only.
    BuiltSimulation fewer = buildSimulation(alone);
    EXPECT_NO_THROW(fewer.simulation->restoreState(saved));
}

TEST_F(Ports, TheDigitalAndAnalogOutputModulesGoOnFromASavedStateAsTheyWould) {
    const auto build = [] {
        SimulationRequest request;
        request.elf = simtest::imagePath();
        request.ports = {PortRequest{},
                         wired("COM2", "dio,module=" + std::string(PANEL_SOURCE_DIR) +
                                           "/examples/relay_switch/meter.json"),
                         wired("COM3", "ao,low=-5,high=5,2=-1.5")};
        return buildSimulation(request);
    };
    BuiltSimulation original = build();
    Simulation& sim = *original.simulation;
    sim.runUntil(300'000);
    sim.controls().control("COM2", "input", std::vector<std::string>{"3", "on"});
    sim.controls().control("COM2", "counter", std::vector<std::string>{"1", "4294967290"});
    sim.controls().control("COM2", "fault", std::vector<std::string>{"late", "on", "2"});
    const auto saved = sim.saveState();
    sim.runUntil(1'000'000);

    BuiltSimulation restored = build();
    restored.simulation->restoreState(saved);
    restored.simulation->runUntil(1'000'000);
    for (const char* port : {"COM2", "COM3"}) {
        EXPECT_EQ(restored.simulation->controls().deviceState(port),
                  sim.controls().deviceState(port))
            << port;
    }
    const json dio = sim.controls().deviceState("COM2");
    EXPECT_EQ(dio["overflow"][1], true); // ten pulses past 4294967290
    EXPECT_EQ(dio["faults"], json::array({"late"}));
    EXPECT_EQ(sim.controls().deviceState("COM3")["outputs"][2], -1.5);
}

} // namespace
} // namespace panelsim
