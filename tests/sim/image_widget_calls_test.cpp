// The real image on its own widget framework (--widget-calls image): its queue, lock and tree
// code on the binary, LDREXB/STREXB included, under ticks raised at every instruction of the
// queue's main-loop side and with failing exclusive stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "sim/board/board.h"
#include "sim/board/thumb_blocks.h"
#include "sim/board/thumb_exclusives.h"
#include "sim/resident/resident_firmware.h"
#include "sim/simulation/simulation.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

constexpr std::uint32_t kPtrDown = 2, kPtrMove = 3, kPtrUp = 4;

std::unique_ptr<Simulation> makeSimulation(std::uint32_t tickMicroseconds) {
    SimulationConfig config;
    config.elf = simtest::imagePath();
    config.imageWidgetCalls = true;
    config.tickMicroseconds = tickMicroseconds;
    config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
    return std::make_unique<Simulation>(std::move(config));
}

// The instruction addresses of a function (a literal pool at its end decodes as instructions
// that never run, which costs nothing).
std::vector<GuestAddress> instructionsOf(Board& board, const Symbol& f) {
    std::vector<GuestAddress> out;
    for (GuestAddress at = f.address; at < f.address + f.size;) {
        out.push_back(at);
        at += isWideThumbHalfword(board.read16(at)) ? 4 : 2;
    }
    return out;
}

ExclusiveInstruction exclusiveIn(Board& board, const Symbol& f, bool store) {
    std::vector<std::uint8_t> code(f.size);
    board.read(f.address, code);
    for (const ExclusiveInstruction& e : findExclusives(code, f.address)) {
        if (e.store == store) {
            return e;
        }
    }
    ADD_FAILURE() << "no exclusive " << (store ? "store" : "load") << " in " << f.name;
    return {};
}

struct Delivered {
    std::uint32_t message, x, y;
    bool operator==(const Delivered&) const = default;
};

class ImageWidgetCallsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks(
            {"RAM_WidgetMessageQueueAdd", "RAM_WidgetMutexGet", "RAM_WidgetPointerMessage",
             "RAM_WidgetMessageQueueProcess", "g_ucMQMutex", "g_TimerTicksCount"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    // Boots in image mode with SysTick off (tests raise their own ticks) and delivers the
    // first paint.
    void boot() {
        sim = makeSimulation(0);
        sim->boot();
        sim->runUntil(sim->now() + 1);
        calls = &sim->resident();
        Board& board = sim->board();
        // Scans counted where they run: at the entry of the registered null-widget procedure.
        const GuestAddress scan = board.read32(board.symbol("pfnNullWidgetMsgProc")) & ~1u;
        ASSERT_NE(scan, 0u);
        board.onExecute(scan, [this] { ++scans; });
        board.onExecute(board.symbols().at("RAM_WidgetMessageSendPostOrder").address, [this] {
            Board& b = sim->board();
            delivered.push_back({b.reg(1), b.reg(2), b.reg(3)});
        });
    }

    // Runs the loop until nothing is queued or requested.
    void drain() {
        for (int i = 0; i < 10 && (calls->queueLength() > 0 || calls->pendingCheckIo() > 0); ++i) {
            calls->processQueue();
        }
    }

    std::uint32_t var(const char* name) { return sim->board().read32(sim->board().symbol(name)); }

    std::unique_ptr<Simulation> sim;
    ResidentFirmware* calls = nullptr; // the loop's steps, on the image's own framework
    std::vector<Delivered> delivered;
    std::uint64_t scans = 0;
};

// What the queue must deliver for the adds it accepted: each kept message once, in order, a
// move merged into a waiting move.
std::vector<Delivered> expectedDeliveries(const std::vector<Delivered>& adds,
                                          const std::vector<std::int32_t>& results) {
    std::vector<Delivered> queue;
    for (std::size_t i = 0; i < adds.size(); ++i) {
        if (results[i] == 0) {
            continue;
        }
        if (adds[i].message == kPtrMove && !queue.empty() && queue.back().message == kPtrMove) {
            queue.back().x = adds[i].x;
            queue.back().y = adds[i].y;
        } else {
            queue.push_back(adds[i]);
        }
    }
    return queue;
}

TEST_F(ImageWidgetCallsTest, ARequestingTickAtEveryInstructionOfTheMainLoopSide) {
    boot();
    Board& board = sim->board();
    const SymbolTable& symbols = board.symbols();
    const Symbol tryLock = symbols.at("RAM_WidgetMutexGet");
    const GuestAddress ldrex = exclusiveIn(board, tryLock, false).address;
    const GuestAddress strex = exclusiveIn(board, tryLock, true).address;
    std::vector<GuestAddress> targets;
    for (const char* name :
         {"RAM_WidgetPointerMessage", "RAM_WidgetMessageQueueAdd", "RAM_WidgetMutexGet",
          "RAM_WidgetMutexPut", "RAM_WidgetMessageQueueProcess",
          // the processing's own helpers, where the image has them
          "_ZN12_GLOBAL__N_110takeOldestEv", "_ZN12_GLOBAL__N_17deliverERK13WidgetMessage"}) {
        if (const auto f = symbols.find(name)) {
            const auto code = instructionsOf(board, *f);
            targets.insert(targets.end(), code.begin(), code.end());
        }
    }
    ASSERT_GT(targets.size(), 100u);

    const GuestAddress ticks = board.symbol("g_TimerTicksCount");
    std::optional<GuestAddress> armedAt;
    bool fired = false;
    for (const GuestAddress target : targets) {
        board.onExecute(target, [&, target] {
            if (armedAt == target && !fired && !board.inTick()) {
                fired = true;
                // The next count ends in 0: this tick requests an I/O check.
                board.write32(ticks, board.read32(ticks) / 10 * 10 + 9);
                board.raiseTick();
            }
        });
    }
    const std::vector<Delivered> adds = {
        {kPtrDown, 10, 20}, {kPtrMove, 11, 21}, {kPtrMove, 12, 22}, {kPtrUp, 13, 23}};

    int reached = 0;
    for (const GuestAddress target : targets) {
        const std::string where = symbols.describe(target);
        drain();
        delivered.clear();
        const std::uint64_t scansBefore = scans;
        const std::uint64_t ticksBefore = board.ticksDelivered();
        armedAt = target;
        fired = false;
        std::vector<std::int32_t> results;
        for (const Delivered& a : adds) {
            results.push_back(calls->pointer(a.message, a.x, a.y));
        }
        drain();
        armedAt.reset();
        if (!fired) {
            continue; // not on this path (the other branch of a test, a literal)
        }
        ++reached;
        EXPECT_EQ(board.ticksDelivered(), ticksBefore + 1) << where;
        // Only a tick between the exclusive load and store loses an add: the store fails, the
        // try-lock answers 1 and the add gives the message up.
        const bool inWindow = target > ldrex && target <= strex;
        const auto refused = std::count(results.begin(), results.end(), 0);
        EXPECT_EQ(refused, inWindow ? 1 : 0) << where;
        EXPECT_EQ(delivered, expectedDeliveries(adds, results)) << where;
        EXPECT_EQ(scans, scansBefore + 1) << where << ": the tick's request, one scan";
        EXPECT_EQ(var("g_ucMQMutex"), 0u) << where;
        EXPECT_LT(var("g_ulMQRead"), 16u) << where;
        EXPECT_EQ(var("g_ulMQRead"), var("g_ulMQWrite")) << where;
        EXPECT_EQ(var("g_ulToCheckIO"), 0u) << where;
    }
    EXPECT_GT(reached, 80);
}

TEST_F(ImageWidgetCallsTest, AFailedExclusiveStoreMakesTheTryLockAnswerOneAndChangeNothing) {
    boot();
    Board& board = sim->board();
    const GuestAddress tryLock = board.symbol("RAM_WidgetMutexGet");
    const GuestAddress lock = board.symbol("g_ucMQMutex");

    board.failStoreExclusive(1);
    EXPECT_EQ(board.call(tryLock, {lock}), 1u);
    EXPECT_EQ(board.read8(lock), 0u);
    EXPECT_EQ(board.call(tryLock, {lock}), 0u) << "the next attempt stores";
    EXPECT_EQ(board.read8(lock), 1u);
    EXPECT_NE(board.call(tryLock, {lock}), 0u) << "taken";
    board.call(board.symbol("RAM_WidgetMutexPut"), {lock});
    EXPECT_EQ(board.read8(lock), 0u);

    // The k-th store of a run of adds: the second add of three is refused, the queue keeps
    // the other two and nothing else changes.
    const std::uint32_t write = var("g_ulMQWrite");
    board.failStoreExclusive(2);
    EXPECT_EQ(calls->pointer(kPtrDown, 1, 1), 1);
    EXPECT_EQ(calls->pointer(kPtrUp, 2, 2), 0);
    EXPECT_EQ(var("g_ulMQWrite"), (write + 1) % 16);
    EXPECT_EQ(board.read8(lock), 0u);
    EXPECT_EQ(calls->pointer(kPtrUp, 3, 3), 1);
    delivered.clear();
    drain();
    EXPECT_EQ(delivered, (std::vector<Delivered>{{kPtrDown, 1, 1}, {kPtrUp, 3, 3}}));
}

TEST_F(ImageWidgetCallsTest, ATickInTheTryLockOfTheFramesPaintLeavesTheScreenUnpainted) {
    // The frame change queues one paint of the whole tree. A tick between the exclusive load
    // and store of that add's try-lock makes the store fail: the add is refused, nothing else
    // queues a paint, and the screen stays blank while the scans go on.
    sim = makeSimulation(10'000);
    Board& board = sim->board();
    const Symbol tryLock = board.symbols().at("RAM_WidgetMutexGet");
    const GuestAddress strex = exclusiveIn(board, tryLock, true).address;
    bool raised = false;
    board.onExecute(strex, [&] {
        if (!raised && !board.inTick()) {
            raised = true;
            board.raiseTick();
        }
    });
    sim->boot();
    ASSERT_TRUE(raised) << "the frame's paint add takes the lock once during start-up";
    EXPECT_EQ(sim->resident().queueLength(), 0u) << "the paint was refused";
    sim->runUntil(sim->now() + 1'000'000);
    EXPECT_GT(sim->counters().scans, 5u);
    const FrameBuffer blank;
    EXPECT_TRUE(sim->screen().pixels() == blank.pixels()) << "nothing was ever painted";
}

TEST_F(ImageWidgetCallsTest, ScansAskedForDuringTheProcessingAreCounted) {
    sim = makeSimulation(10'000);
    sim->boot();
    Board& board = sim->board();
    const GuestAddress ticks = board.symbol("g_TimerTicksCount");
    std::uint64_t runs = 0;
    board.onExecute(board.read32(board.symbol("pfnNullWidgetMsgProc")) & ~1u, [&] { ++runs; });
    // A processing that starts with no check pending (the first paint's) gets a requesting
    // tick on its way.
    board.onExecute(board.symbols().at("RAM_WidgetMessageQueueProcess").address, [&] {
        if (!board.inTick() && board.read32(board.symbol("g_ulToCheckIO")) == 0) {
            board.write32(ticks, board.read32(ticks) / 10 * 10 + 9);
            board.raiseTick();
        }
    });
    sim->runUntil(1'000'000);
    EXPECT_GT(runs, 5u);
    EXPECT_EQ(sim->counters().scans, runs);
}

TEST_F(ImageWidgetCallsTest, TheProgramRunsEitherWayOnAnotherRamSeed) {
    auto summary = [](const std::string& mode) {
        const auto r = simtest::runPanelsim({simtest::imagePath(), "--seconds", "0.5",
                                             "--widget-calls", mode, "--ram-seed", "12345"});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto from = r.out.find("  scans");
        return r.out.substr(from, r.out.find("  instructions") - from);
    };
    EXPECT_EQ(summary("image"), summary("platform"));
}

} // namespace
} // namespace panelsim
