// The Simulation's own contract, for a live view: commands from other threads, pause and
// single ticks, and the events it reports.
#include <gtest/gtest.h>

#include <thread>

#include "sim/simulation/simulation.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

class SimulationLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks({"main"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        SimulationConfig config;
        config.elf = simtest::imagePath();
        config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
        sim = std::make_unique<Simulation>(std::move(config));
        sim->subscribe([this](const SimulationEvent& e) { events.push_back(e); });
    }
    std::unique_ptr<Simulation> sim;
    std::vector<SimulationEvent> events;
};

TEST_F(SimulationLoop, CommandsPostedElsewhereRunOnTheSimulationThreadInOrder) {
    sim->boot();
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) {
            sim->post([&order, &ranOn, i](Simulation&) {
                order.push_back(i);
                ranOn.push_back(std::this_thread::get_id());
            });
        }
    });
    other.join();
    EXPECT_TRUE(order.empty()); // nothing runs until the loop does
    sim->runUntil(sim->now() + 1000);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (const auto id : ranOn) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST_F(SimulationLoop, PauseHoldsTimeAndSingleTickStepsOneTick) {
    sim->boot();
    sim->runUntil(500'000);
    sim->post([](Simulation& s) { s.pause(); });
    const std::uint64_t t = sim->now();
    sim->runUntil(t + 1'000'000);
    ASSERT_TRUE(sim->paused());
    EXPECT_EQ(sim->now(), t);

    const std::uint64_t ticks = sim->counters().ticks;
    sim->singleTick();
    EXPECT_EQ(sim->counters().ticks, ticks + 1);
    EXPECT_TRUE(sim->paused());
    EXPECT_LT(sim->now(), t + 10'000 + 1'000);

    sim->resume();
    sim->runUntil(1'000'000);
    EXPECT_EQ(sim->now(), 1'000'000u);
    EXPECT_EQ(sim->counters().ticks, 100u);
    std::vector<SimulationEvent::Kind> switches;
    for (const auto& e : events) {
        if (e.kind == SimulationEvent::Kind::Paused || e.kind == SimulationEvent::Kind::Resumed) {
            switches.push_back(e.kind);
        }
    }
    EXPECT_EQ(switches,
              (std::vector{SimulationEvent::Kind::Paused, SimulationEvent::Kind::Resumed}));
}

TEST_F(SimulationLoop, RunsOnWithSysTickSwitchedOff) {
    SimulationConfig config;
    config.elf = simtest::imagePath();
    config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
    config.tickMicroseconds = 0;
    Simulation quiet(std::move(config));
    quiet.boot();
    quiet.runUntil(quiet.now() + 50'000); // idle time must still pass
    EXPECT_EQ(quiet.counters().ticks, 0u);
    EXPECT_EQ(quiet.counters().scans, 0u);
    quiet.singleTick(); // no tick to step to: returns at once
    EXPECT_EQ(quiet.counters().ticks, 0u);
}

TEST_F(SimulationLoop, StartUpShowsAsEvents) {
    sim->boot();
    const auto find = [&](SimulationEvent::Kind kind) {
        return std::find_if(events.begin(), events.end(),
                            [kind](const SimulationEvent& e) { return e.kind == kind; });
    };
    const auto beep = find(SimulationEvent::Kind::Beep);
    ASSERT_NE(beep, events.end());
    EXPECT_EQ(beep->value, 0u); // the start-up beep, not a touch beep
    const auto backlight = find(SimulationEvent::Kind::Backlight);
    ASSERT_NE(backlight, events.end());
    EXPECT_EQ(backlight->value, 180u);
    EXPECT_GE(beep->microseconds, 100'000u); // after the start-up delay
}

} // namespace
} // namespace panelsim

namespace panelsim {
namespace {

// An image that asks for the longest delay for ever, from its reset routine.
TEST(SimulationEnd, ADelayPastTheEndEndsTheRunInsideIt) {
    SimulationConfig config;
    config.elf = std::string(FAULT_IMAGE_DIR) + "/hostile_delay_storm.elf";
    config.traceToMemory = true;
    Simulation sim(std::move(config));
    sim.setEnd(250'000);
    sim.boot();
    EXPECT_TRUE(sim.ended());
    EXPECT_EQ(sim.now(), 250'000u);
    sim.runUntil(1'000'000);
    sim.singleTick();
    EXPECT_EQ(sim.now(), 250'000u); // the image runs no more
    // The first delay already crosses the end, so no tick that it owed ran.
    EXPECT_EQ(sim.counters().ticks, 0u);
}

} // namespace
} // namespace panelsim
