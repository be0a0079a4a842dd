// The real image's start-up under panelsim: the reset routine on garbage-filled memory, the
// order of the start-up services, and the binding of every slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "sim/board/board.h"
#include "sim/board/elf_image.h"
#include "sim/resident/resident_firmware.h"
#include "sim/simulation/simulation.h"
#include "sim_test_support.h"

namespace panelsim {
namespace {

struct Served {
    std::string name;
    std::array<std::uint32_t, 4> r;
    std::string text; // uart_Open: the configuration string
    bool duringReset;
};

// One simulation with every served call recorded, and the data regions captured at the first
// served call (main's first action: nothing before it writes a global).
struct BootRun {
    std::unique_ptr<Simulation> sim;
    std::vector<Served> calls;
    std::vector<std::uint8_t> dataAtFirstCall;
    std::vector<std::uint8_t> dataBeforeReset;
    GuestAddress data = 0, edata = 0, ebss = 0;
    bool inReset = false;

    explicit BootRun(const std::string& elf) {
        SimulationConfig config;
        config.elf = elf;
        config.ports.push_back(std::make_unique<PortWiring>(PortRequest{}));
        config.traceToMemory = true;
        config.onServiceCall = [this](const std::string& name, ServiceCall& call) {
            if (calls.empty()) {
                dataAtFirstCall.resize(ebss - data);
                call.guest.read(data, dataAtFirstCall);
            }
            Served s{name, call.r, {}, inReset};
            if (name == "uart_Open" && call.r[0] != 0) {
                s.text = call.guest.readString(call.r[0], 64);
            }
            calls.push_back(std::move(s));
        };
        sim = std::make_unique<Simulation>(std::move(config));
        data = sim->symbols().at("_data").address;
        edata = sim->symbols().at("_edata").address;
        ebss = sim->symbols().at("_ebss").address;
        dataBeforeReset.resize(ebss - data);
        sim->board().read(data, dataBeforeReset);
        inReset = true;
        sim->boot();
        inReset = false;
    }

    GuestAddress symbol(const std::string& name) { return sim->symbols().at(name).entry(); }
    // Index of the first call of that name at or after from; calls.size() if none.
    std::size_t find(const std::string& name, std::size_t from = 0) const {
        for (std::size_t i = from; i < calls.size(); ++i) {
            if (calls[i].name == name) {
                return i;
            }
        }
        return calls.size();
    }
    std::size_t count(const std::string& name) const {
        return static_cast<std::size_t>(std::count_if(
            calls.begin(), calls.end(), [&](const Served& s) { return s.name == name; }));
    }
};

class ImageBoot : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks({"main", "_frame0", "Dev_Q_5120_1_AI0"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

TEST_F(ImageBoot, ResetRoutineSetsUpBothDataRegionsOverGarbage) {
    BootRun run(simtest::imagePath());
    const auto image = ElfImage::read(simtest::imagePath());
    const auto segment =
        std::find_if(image.segments.begin(), image.segments.end(),
                     [&](const ElfSegment& s) { return s.runAddress == run.data; });
    ASSERT_NE(segment, image.segments.end()) << "no segment runs at _data";
    const std::size_t dataBytes = run.edata - run.data;
    ASSERT_GE(segment->bytes.size(), dataBytes);

    // The board's garbage is there before the reset routine runs, in both regions.
    const auto& before = run.dataBeforeReset;
    EXPECT_FALSE(std::equal(before.begin(), before.begin() + static_cast<long>(dataBytes),
                            segment->bytes.begin()));
    EXPECT_GT(std::count_if(before.begin() + static_cast<long>(dataBytes), before.end(),
                            [](std::uint8_t b) { return b != 0; }),
              0);

    ASSERT_FALSE(run.calls.empty());
    const auto& at = run.dataAtFirstCall;
    for (std::size_t i = 0; i < dataBytes; ++i) {
        ASSERT_EQ(at[i], segment->bytes[i])
            << "initialised byte at 0x" << std::hex << run.data + i << " differs";
    }
    for (std::size_t i = dataBytes; i < at.size(); ++i) {
        ASSERT_EQ(at[i], 0) << "zero-initialised byte at 0x" << std::hex << run.data + i;
    }
}

TEST_F(ImageBoot, ResetRoutineReturnsToItsCallerWithRegistersIntact) {
    SimulationConfig config;
    config.elf = simtest::imagePath();
    Simulation sim(std::move(config));
    std::array<std::uint32_t, 8> before{};
    for (int i = 0; i < 8; ++i) {
        before[static_cast<std::size_t>(i)] = sim.board().reg(4 + i);
    }
    // The board itself stops a call that returns elsewhere or with SP or r4-r11 changed.
    ASSERT_NO_THROW(sim.boot());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sim.board().reg(4 + i), before[static_cast<std::size_t>(i)]) << "r" << 4 + i;
    }
    EXPECT_EQ(sim.board().reg(13), memory_map::kPlatformStackEnd);
    EXPECT_EQ(sim.board().reg(15) & ~1u, memory_map::kReturnTrampoline);
    EXPECT_EQ(sim.board().callDepth(), 0);
}

TEST_F(ImageBoot, StartUpCallsTheServicesInOrder) {
    if (const auto why = simtest::imageLacks({"CanvasFrame1", "Label11"}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    BootRun run(simtest::imagePath());
    const auto& c = run.calls;
    ASSERT_FALSE(c.empty());

    // The delay is the very first thing, before any slot is bound (the data regions still
    // hold their initial values then; see the reset test).
    EXPECT_EQ(c[0].name, "deviceControl");
    EXPECT_EQ((std::array{c[0].r[0], c[0].r[1], c[0].r[2]}),
              (std::array<std::uint32_t, 3>{0x1002, 0, 100000}));

    const std::size_t init = run.find("driverInit1");
    const std::size_t widgetInit = run.find("widgetInit");
    ASSERT_LT(init, c.size());
    ASSERT_LT(widgetInit, c.size());
    EXPECT_LT(init, widgetInit);
    EXPECT_EQ(run.count("widgetInit"), 1u);
    EXPECT_EQ(c[widgetInit].r[0], run.symbol("g_sRoot"));
    for (const char* other : {"driverInit0", "driverInit2", "driverInit3"}) {
        EXPECT_EQ(run.count(other), 0u) << other;
    }

    std::size_t at = widgetInit;
    auto next = [&](const std::string& name) {
        at = run.find(name, at + 1);
        return at;
    };
    ASSERT_LT(next("deviceControl"), c.size());
    EXPECT_EQ((std::array{c[at].r[0], c[at].r[2]}), (std::array<std::uint32_t, 2>{0x20004, 180}));
    ASSERT_LT(next("deviceControl"), c.size());
    EXPECT_EQ((std::array{c[at].r[0], c[at].r[2]}), (std::array<std::uint32_t, 2>{0x10000, 0}));
    ASSERT_LT(next("beep"), c.size());
    EXPECT_EQ(run.count("beep"), 1u);
    ASSERT_LT(next("hmi_TurnTouchBeep"), c.size());
    EXPECT_EQ(c[at].r[0], 1u);
    ASSERT_LT(next("uart_Open"), c.size());
    EXPECT_EQ(c[at].text, "COM1,115200,N,8,1");
    ASSERT_LT(next("RegisterNullWidgetMsgProc"), c.size());
    EXPECT_EQ(c[at].r[0], run.symbol("default_timer_proc"));

    // The frame switch: pending paints out, frame 1's nine widgets in, a clean queue, one
    // paint of the whole tree; then the flush.
    ASSERT_LT(next("WidgetMessageQueueProcessEx"), c.size());
    EXPECT_EQ(c[at].r[0], 1u);
    const std::size_t processEx = at;
    std::vector<GuestAddress> added;
    for (std::size_t i = processEx; i < c.size() && c[i].duringReset; ++i) {
        if (c[i].name == "WidgetAdd") {
            EXPECT_EQ(c[i].r[0], run.symbol("g_sRoot"));
            added.push_back(c[i].r[1]);
        }
    }
    std::vector<GuestAddress> expected{run.symbol("CanvasFrame1")};
    for (int label = 4; label <= 11; ++label) {
        expected.push_back(run.symbol("Label" + std::to_string(label)));
    }
    EXPECT_EQ(added, expected);
    EXPECT_EQ(run.count("WidgetRemove"), 0u); // no frame was on screen before
    ASSERT_LT(next("WidgetMessageQueueClear"), c.size());
    ASSERT_LT(next("WidgetMessageQueueAdd"), c.size());
    EXPECT_EQ((std::array{c[at].r[0], c[at].r[1], c[at].r[2], c[at].r[3]}),
              (std::array<std::uint32_t, 4>{run.symbol("g_sRoot"), 1, 0, 0}));
    ASSERT_LT(next("display1.flush"), c.size());
    EXPECT_TRUE(c[at].duringReset);
    EXPECT_EQ(run.count("display1.flush"), 1u);

    // Nothing reached the screen before the flush: the paint waits for the platform loop.
    for (std::size_t i = 0; i < at; ++i) {
        EXPECT_TRUE(c[i].name.find("display1.") != 0 || c[i].name == "display1.colorTranslate")
            << c[i].name << " before the flush";
        EXPECT_NE(c[i].name, "contextRectFill");
        EXPECT_NE(c[i].name, "imageDraw");
    }
    EXPECT_EQ(run.sim->resident().queueLength(), 1u);
}

TEST_F(ImageBoot, TraceRecordsServicesTicksAndScans) {
    BootRun run(simtest::imagePath());
    run.sim->runUntil(1'000'000);
    const auto& records = run.sim->board().tracer().records();
    std::set<std::string> kinds;
    const nlohmann::json* firstService = nullptr;
    std::uint64_t last = 0;
    for (const auto& r : records) {
        ASSERT_TRUE(r.contains("kind") && r.contains("t_us")) << r.dump();
        const auto t = r["t_us"].get<std::uint64_t>();
        EXPECT_GE(t, last) << "time runs backwards at " << r.dump();
        last = t;
        kinds.insert(r["kind"].get<std::string>());
        if (firstService == nullptr && r["kind"] == "service") {
            firstService = &r;
        }
    }
    for (const char* kind :
         {"service", "guest_call", "guest_return", "tick", "scan", "serial", "event"}) {
        EXPECT_TRUE(kinds.contains(kind)) << kind;
    }
    ASSERT_NE(firstService, nullptr);
    EXPECT_EQ((*firstService)["name"], "deviceControl");
    // A serial record carries the bytes both ways.
    const auto serial = std::find_if(records.begin(), records.end(),
                                     [](const nlohmann::json& r) { return r["kind"] == "serial"; });
    ASSERT_NE(serial, records.end());
    EXPECT_EQ((*serial)["port"], "COM1");
    EXPECT_TRUE((*serial)["request"].get<std::string>().ends_with('\r')) << serial->dump();
    EXPECT_FALSE((*serial)["reply"].get<std::string>().empty()) << serial->dump();
}

// Slot numbers of the 68 binding slots, as the image's table layout fixes them.
std::vector<std::pair<std::string, unsigned>> bindingSlots() {
    std::vector<std::pair<std::string, unsigned>> slots;
    const char* widget[] = {"WidgetAdd",
                            "WidgetRemove",
                            "WidgetMessageSendPreOrder",
                            "WidgetMessageSendPostOrder",
                            "WidgetMessageQueueAdd",
                            "WidgetMessageQueueProcess",
                            "WidgetMessageQueueClear",
                            "WidgetPointerMessage",
                            "WidgetMutexInit",
                            "WidgetMutexGet",
                            "WidgetMutexPut",
                            "RegisterNullWidgetMsgProc",
                            "hmi_TurnTouchBeep",
                            "WidgetMessageQueueProcessEx"};
    for (unsigned i = 0; i < 14; ++i) {
        slots.emplace_back(widget[i], 7 + i);
    }
    const char* uart[] = {"uart_Open",          "uart_Close",          "uart_Send",
                          "uart_Recv",          "uart_SendCmd",        "uart_SetTimeOut",
                          "uart_SetTerminator", "uart_EnableCheckSum", "uart_Write",
                          "uart_Read",          "uart_BinRead",        "uart_BinWrite",
                          "uart_BinSend",       "uart_BinRecv",        "uart_BinSendCmd"};
    for (unsigned i = 0; i < 15; ++i) {
        slots.emplace_back(uart[i], 34 + i);
    }
    const char* vexa[] = {
        "vexa_WriteDO",      "vexa_WriteDOBit",   "vexa_ReadDO",        "vexa_ReadDI",
        "vexa_ReadDIO",      "vexa_ReadDILatch",  "vexa_ClearDILatch",  "vexa_ClearDIOLatch",
        "vexa_ReadDIOLatch", "vexa_ReadDICNT",    "vexa_ClearDICNT",    "vexa_WriteAO",
        "vexa_ReadAO",       "vexa_ReadAI",       "vexa_ReadAIHex",     "vexa_ReadAIAll",
        "vexa_ReadAIAllHex", "vexa_ReadCNT",      "vexa_ClearCNT",      "vexa_ReadCNTOverflow",
        "vexa_GetLastError", "vexa_SetLastError", "vexa_ClearLastError"};
    for (unsigned i = 0; i < 23; ++i) {
        slots.emplace_back(vexa[i], 49 + i);
    }
    const char* mbrtu[] = {"mrm_ReadAIO",    "mrm_WriteAO",           "mrm_ReadDIO",
                           "mrm_WriteDO",    "mrm_SetSilentInterval", "mrs_RegisterSlave",
                           "mrs_ProcessCmd", "mrs_GetDIOBuf",         "mrs_GetAIOBuf"};
    for (unsigned i = 0; i < 9; ++i) {
        slots.emplace_back(mbrtu[i], 81 + i);
    }
    slots.emplace_back("hmi_UserFlashErase", 74);
    slots.emplace_back("hmi_UserFlashRead", 75);
    slots.emplace_back("hmi_UserFlashWrite", 76);
    slots.emplace_back("uart_GetRxDataCount", 77);
    slots.emplace_back("hmi_UserFlashReadEx", 78);
    slots.emplace_back("hmi_UserFlashWriteEx", 79);
    slots.emplace_back("hmi_LCDIdleSetCallback", 91);
    return slots;
}

TEST_F(ImageBoot, EverySlotHoldsItsTableWordAndNoUnreadWordLeaks) {
    BootRun run(simtest::imagePath());
    Board& board = run.sim->board();
    const GuestAddress table = run.sim->resident().serviceTableAddress();
    const auto slots = bindingSlots();
    ASSERT_EQ(slots.size(), 68u);

    std::set<unsigned> read;
    for (const auto& [name, slot] : slots) {
        read.insert(slot);
        const auto symbol = run.sim->symbols().find(name);
        ASSERT_TRUE(symbol) << name << " is not in the image";
        EXPECT_EQ(board.read32(symbol->address), board.read32(table + 4 * slot))
            << name << " (slot " << slot << ")";
    }
    // Slots 3, 4, 5 and 33 are read at each use and have no binding slot.
    for (unsigned slot : {3u, 4u, 5u, 33u}) {
        read.insert(slot);
    }
    std::set<std::uint32_t> unreadWords;
    for (unsigned slot = 0; slot < 92; ++slot) {
        if (!read.contains(slot)) {
            unreadWords.insert(board.read32(table + 4 * slot));
        }
    }
    ASSERT_EQ(unreadWords.size(), 20u); // distinct words, so a leak would be seen
    for (GuestAddress a = run.data; a < run.ebss; a += 4) {
        EXPECT_FALSE(unreadWords.contains(board.read32(a)))
            << "an unread table word sits at 0x" << std::hex << a << " ("
            << run.sim->symbols().describe(a) << ")";
    }
}

} // namespace
} // namespace panelsim
