// Saved states field by field, on the real image: a panel restored from a state into a fresh
// simulation shows every field as the saved panel had it (each one different from the fresh
// panel's, so the restore had to bring it), saves the very same bytes again, and goes on
// exactly as the saved panel does: a press held across the state lifts, a press still to come
// comes, the scans go on being counted.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "sim/board/board.h"
#include "sim/board/memory_map.h"
#include "sim/module/analog_input_device.h"
#include "sim/module/module_model.h"
#include "sim/resident/display_drivers.h"
#include "sim/resident/resident_firmware.h"
#include "sim/simulation/simulation.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

using nlohmann::json;

std::string digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
    for (const std::uint8_t b : bytes) {
        h = (h ^ b) * 0x100000001b3ull;
    }
    return std::to_string(bytes.size()) + ":" + std::to_string(h);
}

// COM1's analog-input module.
ModuleModel* moduleOf(Simulation& sim) {
    PortWiring* com1 = sim.port("COM1");
    auto* device = com1 != nullptr ? dynamic_cast<AnalogInputDevice*>(com1->device()) : nullptr;
    return device != nullptr ? &device->model() : nullptr;
}

// Everything a test can see of a panel, one key per saved field (or group of fields), so that
// two panels compare whole and a difference names what differs.
json observed(Simulation& sim) {
    json j;
    Board& board = sim.board();
    const SimulationCounters c = sim.counters();
    j["board: virtual time"] = sim.now();
    j["board: instructions"] = c.instructions;
    j["board: ticks delivered"] = c.ticks;
    j["board: tick period"] = board.tickPeriod();
    j["board: next tick"] = board.nextTickMicroseconds();
    const BoardStats stats = board.stats();
    j["board: served calls"] = stats.servedCalls;
    j["board: ticks dropped"] = stats.ticksDropped;
    json calls = json::object();
    for (const auto& [name, s] : stats.guestCalls) {
        calls[name] = {s.calls, s.instructions, s.maxInstructions};
    }
    j["board: guest call figures"] = calls;
    j["board: served call counts"] = stats.servedCallCounts;
    j["board: store-exclusives"] = board.storeExclusives();
    j["trace: last service calls"] = board.tracer().lastServiceCalls();
    for (const auto& r : board.memoryRegions()) {
        if (r.hostWritable) {
            std::vector<std::uint8_t> bytes(r.end - r.start);
            board.read(r.start, bytes);
            j["board: memory " + r.name] = digest(bytes);
        }
    }
    ResidentFirmware& resident = sim.resident();
    j["screen: pixels"] =
        digest({reinterpret_cast<const std::uint8_t*>(sim.screen().pixels().data()),
                sim.screen().pixels().size() * 2});
    json drivers = json::array();
    for (unsigned d = 0; d < kDisplayTypes.size(); ++d) {
        json counts = json::array();
        for (unsigned op = 0; op < kDriverOps; ++op) {
            counts.push_back(resident.drivers().calls(d, static_cast<DriverOp>(op)));
        }
        drivers.push_back({resident.drivers().initialised(d), counts});
    }
    j["drivers: initialised and call counts"] = drivers;
    j["widgets: root"] = resident.rootAddress();
    j["widgets: null-widget procedure"] = resident.nullWidgetProcedure();
    j["queue: messages waiting"] = resident.queueLength();
    j["queue: I/O checks run"] = resident.checkIoRuns();
    j["service tracer: served"] = resident.servedCalls();
    j["devices: backlight"] = resident.backlight();
    j["devices: beeps"] = resident.beepCount();
    j["devices: touch beeps"] = resident.touchBeepCount();
    j["devices: flushes"] = resident.flushCount();
    json events = json::array();
    for (const DeviceEvent& e : resident.events()) {
        events.push_back({static_cast<int>(e.kind), e.value, e.microseconds});
    }
    j["devices: history"] = events;
    json serial = json::array();
    for (const SerialRecord& r : resident.serialRecords()) {
        serial.push_back({r.port, r.request, r.exchange.reply, r.exchange.timedOut,
                          r.exchange.elapsedMicroseconds, r.exchange.waitedMicroseconds, r.accepted,
                          r.startMicroseconds});
    }
    j["serial ports: exchanges"] = serial;
    if (ModuleModel* m = moduleOf(sim)) {
        json faults = json::array();
        for (const ScheduledFault& f : m->faults()) {
            faults.push_back({static_cast<int>(f.kind), f.fromMicroseconds,
                              f.untilMicroseconds.value_or(0), f.untilMicroseconds.has_value()});
        }
        j["module: faults"] = faults;
        const auto readings = m->sample(sim.now());
        j["module: readings"] = std::vector<double>(readings.begin(), readings.end());
    }
    j["loop: scans told"] = c.scans;
    json delivered = json::array();
    for (const DeliveredTouch& t : sim.deliveredTouches()) {
        delivered.push_back({t.microseconds, static_cast<int>(t.kind), t.x, t.y, t.queued});
    }
    j["loop: touches delivered"] = delivered;
    json vars = json::object();
    for (const auto& v : sim.variables()) {
        vars[v.name] = v.value;
    }
    j["image: process variables"] = vars;
    return j;
}

// A page of platform memory nothing uses (nor the one before it): zero in every state of this
// image.
constexpr GuestAddress kQuietPage = memory_map::kPlatformEnd - 2 * memory_map::kPageSize;

struct Setup {
    const char* name;
    bool imageWidgetCalls;
};

class StateRoundTrip : public ::testing::TestWithParam<Setup> {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks({"main", "SysTickIntHandler"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    // The panel of the test, or a fresh one of the default set-up to restore into.
    std::unique_ptr<Simulation> make(std::uint32_t tickMicroseconds) const {
        SimulationConfig config;
        config.elf = simtest::imagePath();
        config.tickMicroseconds = tickMicroseconds;
        config.imageWidgetCalls = GetParam().imageWidgetCalls;
        config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
        return std::make_unique<Simulation>(std::move(config));
    }
};

TEST_P(StateRoundTrip, EveryFieldComesBackAndThePanelGoesOnAsTheSavedOne) {
    // The saved panel: a tick of its own, the module changed, a press held across the moment
    // and one still to come, and bytes in a page that is zero in the state.
    auto saved = make(250);
    saved->schedulePress({600'000, 40, 50, 300'000});    // held from 0.6 s to 0.9 s
    saved->schedulePress({1'100'000, 200, 100, 50'000}); // still to come
    saved->boot();
    moduleOf(*saved)->setChannelValue(3, 2.5);
    moduleOf(*saved)->setFault({ModuleFault::Silence, 800'000, 850'000});
    moduleOf(*saved)->setFault({ModuleFault::Late, 2'000'000, std::nullopt});
    saved->runUntil(712'345);
    const std::vector<std::uint8_t> quiet = {0x5A, 0xA5, 0x01};
    std::vector<std::uint8_t> page(3);
    saved->board().read(kQuietPage, page);
    ASSERT_EQ(page, std::vector<std::uint8_t>(3, 0));
    // A page of zeros right after one with bytes.
    saved->board().write(kQuietPage - memory_map::kPageSize, quiet);
    const json expected = observed(*saved);
    const std::vector<std::uint8_t> state = saved->saveState();
    // A state taken after bytes arrived in that page: a restore must not keep them.
    saved->board().write(kQuietPage, quiet);
    saved->saveState();
    saved->board().write(kQuietPage, std::vector<std::uint8_t>(3, 0));

    auto restored = make(10'000);
    const json fresh = observed(*restored);
    restored->restoreState(state);
    const json got = observed(*restored);
    // What this image never changes between two steps (its canvases take no touch, its queue
    // is empty by then, its ticks are short); the bytes saved again below cover them.
    std::vector<std::string> unchanged = {"board: ticks dropped", "devices: touch beeps",
                                          "queue: messages waiting"};
    if (!GetParam().imageWidgetCalls) {
        unchanged.push_back("board: store-exclusives"); // the image's own queue lock's
    }
    for (const auto& [key, value] : expected.items()) {
        SCOPED_TRACE(key);
        if (std::find(unchanged.begin(), unchanged.end(), key) == unchanged.end()) {
            EXPECT_NE(fresh.value(key, json()), value) << "the case leaves this field as fresh";
        }
        EXPECT_EQ(got.value(key, json()), value);
    }
    EXPECT_EQ(restored->saveState(), state) << "restored and saved again, other bytes";

    for (const std::uint64_t t : {950'000u, 1'400'000u}) {
        saved->runUntil(t);
        restored->runUntil(t);
        const json a = observed(*saved);
        const json b = observed(*restored);
        for (const auto& [key, value] : a.items()) {
            EXPECT_EQ(b.value(key, json()), value) << key << " at " << t << " us";
        }
    }
    // The held press lifted (a time-out on the way made the loop late for it) and the one to
    // come came, in both.
    const auto& touches = restored->deliveredTouches();
    ASSERT_EQ(touches.size(), 4u);
    EXPECT_EQ(touches[1].kind, TouchKind::Up);
    EXPECT_GE(touches[1].microseconds, touches[0].microseconds + 300'000);
    EXPECT_EQ(touches[2].kind, TouchKind::Down);
    EXPECT_EQ(touches[3].kind, TouchKind::Up);
}

// States kept in memory share what did not change since the one before: their bytes must be
// a saved state's all the same, whatever wrote to memory in between (the guest's stores, the
// host's writes, a restore).
TEST_P(StateRoundTrip, KeptStatesHoldTheBytesOfSavedOnes) {
    auto sim = make(250);
    sim->boot();
    std::vector<SavedState> kept(3);
    std::size_t n = 0;
    for (std::uint64_t t = 50'000; t < 1'500'000; t += 97'000) {
        sim->runUntil(t);
        if (n % 4 == 1) {
            sim->board().write(kQuietPage + static_cast<GuestAddress>(n), {{0x77}});
        }
        SavedState& state = kept[n++ % kept.size()];
        sim->keepState(state);
        ASSERT_EQ(state.flat(), sim->saveState()) << "at " << t << " us";
        EXPECT_LT(n > 1 ? state.ownBytes() : 0, state.size() / 4) << "little of it its own";
    }
    auto restored = make(10'000);
    restored->restoreState(kept[(n - 1) % kept.size()]);
    SavedState again;
    restored->keepState(again);
    EXPECT_EQ(again.flat(), sim->saveState());
    restored->runUntil(1'700'000);
    restored->keepState(again);
    EXPECT_EQ(again.flat(), restored->saveState());
}

// Long enough that the serial history is full and lets its oldest exchanges go, which kept
// states share in groups: the bytes stay a saved state's, group edges or not.
TEST_P(StateRoundTrip, KeptStatesOfALongRunHoldTheBytesOfSavedOnes) {
    auto sim = make(10'000);
    sim->boot();
    std::vector<SavedState> kept(2);
    std::size_t n = 0;
    std::size_t full = 0;
    for (std::uint64_t t = 200'000; t < 40'000'000; t += 1'370'000) {
        sim->runUntil(t);
        SavedState& state = kept[n++ % kept.size()];
        sim->keepState(state);
        ASSERT_EQ(state.flat(), sim->saveState()) << "at " << t << " us";
        full += sim->resident().serialRecords().size() == ResidentFirmware::kHistoryLength;
    }
    EXPECT_GT(full, 4u) << "the history was not full long enough to let exchanges go";
}

INSTANTIATE_TEST_SUITE_P(WidgetCalls, StateRoundTrip,
                         ::testing::Values(Setup{"platform", false}, Setup{"image", true}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace panelsim
