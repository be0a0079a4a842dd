// The image's own widget framework (its RAM_ functions) serving the widget calls in place of
// the platform's: the same first paint and the same scans as the platform's calls give.
#include <gtest/gtest.h>

#include "sim/board/board.h"
#include "sim/simulation/simulation.h"
#include "sim/simulation/simulation_builder.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

struct PanelRun {
    std::unique_ptr<Simulation> sim;
    std::vector<std::vector<ProcessVariable>> scans;
};

PanelRun start(bool imageWidgetCalls) {
    SimulationConfig config;
    config.elf = simtest::imagePath();
    config.imageWidgetCalls = imageWidgetCalls;
    config.ports.push_back(
        std::make_unique<PortWiring>(com1Request("sim", "", {"0=1.5", "3=-7", "7=12000"}, {})));
    PanelRun run{std::make_unique<Simulation>(std::move(config)), {}};
    Simulation* sim = run.sim.get();
    auto* scans = &run.scans;
    sim->subscribe([sim, scans](const SimulationEvent& e) {
        if (e.kind == SimulationEvent::Kind::Scan) {
            scans->push_back(sim->variables());
        }
    });
    sim->boot();
    return run;
}

TEST(ImageWidgetCalls, GiveTheSameFirstPaintAndScansAsThePlatformsCalls) {
    const std::string why = simtest::imageLacks({"main", "RAM_WidgetMessageQueueProcess"});
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    PanelRun platform = start(false);
    PanelRun image = start(true);
    // The first paint runs at the first loop step after start-up.
    platform.sim->runUntil(150'000);
    image.sim->runUntil(150'000);
    EXPECT_TRUE(image.sim->screen().pixels() == platform.sim->screen().pixels());

    for (PanelRun* run : {&platform, &image}) {
        run->sim->schedulePress({600'000, 100, 100, 50'000});
        run->sim->runUntil(1'500'000);
    }
    ASSERT_EQ(platform.scans.size(), 13u);
    EXPECT_EQ(image.scans, platform.scans);
    EXPECT_TRUE(image.sim->screen().pixels() == platform.sim->screen().pixels());
    EXPECT_EQ(image.sim->counters().beeps, platform.sim->counters().beeps);

    // The image's queue took every request: the platform's own add was never reached.
    const BoardStats imageStats = image.sim->board().stats();
    EXPECT_EQ(imageStats.servedCallCounts.count("WidgetMessageQueueAdd"), 0u);
    EXPECT_GT(imageStats.guestCalls.at("RAM_WidgetMessageQueueProcess").calls, 10u);
    EXPECT_GT(platform.sim->board().stats().servedCallCounts.at("WidgetMessageQueueAdd"), 10u);
}

TEST(ImageWidgetCalls, AnImageWithoutItsOwnFrameworkIsRefused) {
    SimulationConfig config;
    config.elf = simtest::faultImagePath("loop");
    config.imageWidgetCalls = true;
    try {
        Simulation sim(std::move(config));
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("RAM_WidgetAdd"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace panelsim
