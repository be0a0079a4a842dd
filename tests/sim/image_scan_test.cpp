// The real image's I/O scan under panelsim, against the built-in module: the values it
// stores, the error variable, and the scan period with and without module time-outs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/module/analog_input_device.h"
#include "sim/simulation/simulation.h"
#include "sim/simulation/simulation_builder.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

struct ScanView {
    std::uint64_t microseconds;
    std::map<std::string, std::int32_t> vars;
};

// A simulation on the built-in module that keeps the variables after every scan and the
// start time of every serial exchange.
struct ScanRun {
    std::unique_ptr<Simulation> sim;
    std::vector<ScanView> scans;
    std::vector<std::uint64_t> exchangeStarts;

    explicit ScanRun(std::uint32_t tickMicroseconds = 10'000,
                     std::vector<std::string> faults = {}) {
        SimulationConfig config;
        config.elf = simtest::imagePath();
        config.tickMicroseconds = tickMicroseconds;
        config.ports.push_back(std::make_unique<PortWiring>(com1Request("sim", "", {}, faults)));
        sim = std::make_unique<Simulation>(std::move(config));
        sim->subscribe([this](const SimulationEvent& e) {
            if (e.kind == SimulationEvent::Kind::Scan) {
                ScanView view{e.microseconds, {}};
                for (const auto& v : sim->variables()) {
                    view.vars[v.name] = v.value;
                }
                scans.push_back(std::move(view));
            } else if (e.kind == SimulationEvent::Kind::SerialExchange) {
                exchangeStarts.push_back(e.microseconds);
            }
        });
    }
    ModuleModel& module() {
        return static_cast<AnalogInputDevice*>(sim->port("COM1")->device())->model();
    }
    std::vector<std::int32_t> channels(const ScanView& s) const {
        std::vector<std::int32_t> out;
        for (int k = 0; k < 8; ++k) {
            out.push_back(s.vars.at("Dev_Q_5120_1_AI" + std::to_string(k)));
        }
        return out;
    }
};

class ImageScan : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks({"default_timer_proc", "polling_Dev_Q_5120_1",
                                                     "Dev_Q_5120_1_AI0", "Dev_Q_5120_1_ERROR"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

TEST_F(ImageScan, ReadingsBecomeTruncatedSaturatedIntegersAtTheNextScan) {
    ScanRun run;
    const std::array<double, 8> readings{1.5,   -2.7,  1000.9, 0.99,
                                         -0.99, 3.0e9, -3.0e9, std::nan("")};
    for (std::size_t k = 0; k < 8; ++k) {
        run.module().setChannelValue(k, readings[k]);
    }
    run.sim->boot();
    run.sim->runUntil(600'000);
    ASSERT_GE(run.scans.size(), 2u);
    const std::vector<std::int32_t> expected{1,
                                             -2,
                                             1000,
                                             0,
                                             0,
                                             std::numeric_limits<std::int32_t>::max(),
                                             std::numeric_limits<std::int32_t>::min(),
                                             0};
    EXPECT_EQ(run.channels(run.scans.front()), expected); // the very first scan reads them
    EXPECT_EQ(run.scans.front().vars.at("Dev_Q_5120_1_ERROR"), 0);

    // A change on the module shows after the next scan, not before.
    const std::size_t seen = run.scans.size();
    run.module().setChannelValue(0, -12.7);
    EXPECT_EQ(run.sim->variables().front().value, 1);
    run.sim->runUntil(run.sim->now() + 200'000);
    ASSERT_GT(run.scans.size(), seen);
    EXPECT_EQ(run.scans[seen].vars.at("Dev_Q_5120_1_AI0"), -12);
}

TEST_F(ImageScan, FailedReadsSetTheErrorInTheSameScanAndClearTheChannels) {
    for (const std::string fault : {"silence", "garbage", "truncated", "wrong-address"}) {
        SCOPED_TRACE(fault);
        ScanRun run(10'000, {fault + "@1.0"});
        for (std::size_t k = 0; k < 8; ++k) {
            run.module().setChannelValue(k, 5.0 + static_cast<double>(k));
        }
        run.sim->boot();
        run.sim->runUntil(2'000'000);
        bool sawGood = false;
        bool sawFailed = false;
        for (const auto& scan : run.scans) {
            const auto values = run.channels(scan);
            // A scan is judged by the exchange it made, which started just before it ended.
            if (scan.microseconds < 1'000'000) {
                sawGood = true;
                EXPECT_EQ(scan.vars.at("Dev_Q_5120_1_ERROR"), 0);
                EXPECT_EQ(values, (std::vector<std::int32_t>{5, 6, 7, 8, 9, 10, 11, 12}));
            } else if (scan.microseconds > 1'300'000) {
                sawFailed = true;
                EXPECT_EQ(scan.vars.at("Dev_Q_5120_1_ERROR"), 1);
                EXPECT_EQ(values, std::vector<std::int32_t>(8, 0));
            }
        }
        EXPECT_TRUE(sawGood && sawFailed);
    }
}

TEST_F(ImageScan, ScansFollowEveryTenthTick) {
    for (const std::uint32_t tick : {10'000u, 4'000u}) {
        SCOPED_TRACE(tick);
        ScanRun run(tick);
        run.sim->boot();
        run.sim->runUntil(100 * std::uint64_t{tick} + 200'000);
        ASSERT_GE(run.exchangeStarts.size(), 5u);
        for (std::size_t i = 1; i < run.exchangeStarts.size(); ++i) {
            const auto gap = run.exchangeStarts[i] - run.exchangeStarts[i - 1];
            EXPECT_NEAR(static_cast<double>(gap), 10.0 * tick, 50.0) << "scan " << i;
        }
        EXPECT_EQ(run.scans.size(), run.exchangeStarts.size());
    }
}

TEST_F(ImageScan, ATimedOutScanSwallowsTheTicksThatCameMeanwhile) {
    // Each read waits out the 200 ms time-out, across twenty ticks; their requests are
    // cleared with the scan, so the next scan waits for the next tenth tick after it.
    ScanRun run(10'000, {"silence"});
    run.sim->boot();
    run.sim->runUntil(2'500'000);
    ASSERT_GE(run.exchangeStarts.size(), 4u);
    for (std::size_t i = 1; i < run.exchangeStarts.size(); ++i) {
        const auto gap = run.exchangeStarts[i] - run.exchangeStarts[i - 1];
        EXPECT_NEAR(static_cast<double>(gap), 300'000.0, 50.0) << "scan " << i;
    }
    for (const auto& scan : run.scans) {
        EXPECT_EQ(scan.vars.at("Dev_Q_5120_1_ERROR"), 1);
    }
}

} // namespace
} // namespace panelsim
