// The tables the image reads, the driver records, device control and the entries the image
// binds but never calls.
#include <set>

#include "resident_fixture.h"
#include "sim/resident/service_layout.h"

namespace fake {
namespace {

using panelsim::ResidentFirmware;
namespace layout = panelsim::layout;

using TableTest = ResidentTest;

TEST_F(TableTest, EveryReadSlotHoldsItsServedEntryAndUnreadSlotsHoldMarkers) {
    const GuestAddress table = guest.read32(ResidentFirmware::kServiceTablePointer);
    ASSERT_EQ(table, firmware.serviceTableAddress());

    std::set<GuestAddress> servedAddresses;
    for (const auto& [name, address] : guest.served) {
        servedAddresses.insert(address);
    }
    EXPECT_EQ(servedAddresses.size(), guest.served.size()) << "two entries share an address";
    EXPECT_EQ(guest.servedAgain, std::vector<std::string>{}) << "an entry served twice";

    std::set<std::uint32_t> words;
    for (unsigned slot = 0; slot < ResidentFirmware::kServiceTableWords; ++slot) {
        const std::uint32_t word = guest.read32(table + 4 * slot);
        words.insert(word);
        const auto entry = layout::slotEntry(slot);
        if (!entry) {
            EXPECT_EQ(word, ResidentFirmware::kUnreadSlotMarker + slot) << "slot " << slot;
            EXPECT_EQ(servedAddresses.count(word), 0u) << "slot " << slot;
        } else if (entry->kind == layout::EntryKind::TableLink) {
            EXPECT_EQ(word, firmware.displayTableAddress());
        } else {
            ASSERT_EQ(guest.served.count(std::string(entry->name)), 1u) << entry->name;
            EXPECT_EQ(word, guest.served.at(std::string(entry->name))) << entry->name;
            EXPECT_EQ(word & 1u, 1u) << entry->name << " is no Thumb address";
        }
    }
    EXPECT_EQ(words.size(), ResidentFirmware::kServiceTableWords) << "table words not distinct";
}

TEST_F(TableTest, DisplayTableNamesFourDriversAndTheContextDrawing) {
    const GuestAddress display = firmware.displayTableAddress();
    for (unsigned d = 0; d < ResidentFirmware::kDriverCount; ++d) {
        EXPECT_EQ(guest.read32(display + 8 * d), guest.served.at("driverInit" + std::to_string(d)));
        EXPECT_EQ(guest.read32(display + 8 * d + 4), firmware.driverRecordAddress(d));
    }
    EXPECT_EQ(guest.read32(display + 32), guest.served.at("imageDraw"));
    EXPECT_EQ(guest.read32(display + 36), guest.served.at("contextRectFill"));
}

TEST_F(TableTest, DriverRecordsShowTheirSizeOnlyAfterInitialisation) {
    const std::array<std::pair<int, int>, 4> sizes{{{128, 64}, {320, 240}, {480, 272}, {320, 240}}};
    const std::array<const char*, 7> ops{"pixelDraw", "pixelDrawMultiple", "lineDrawH", "lineDrawV",
                                         "rectFill",  "colorTranslate",    "flush"};
    for (unsigned d = 0; d < ResidentFirmware::kDriverCount; ++d) {
        const GuestAddress record = firmware.driverRecordAddress(d);
        EXPECT_EQ(guest.read32(record), 40u);
        EXPECT_EQ(guest.read16(record + 8), 0u) << "driver " << d << " width before init";
        EXPECT_EQ(guest.read16(record + 10), 0u);
        for (unsigned op = 0; op < ops.size(); ++op) {
            EXPECT_EQ(guest.read32(record + 12 + 4 * op),
                      guest.served.at("display" + std::to_string(d) + "." + ops[op]));
        }
        guest.callServed("driverInit" + std::to_string(d), {d});
        EXPECT_EQ(guest.read16(record + 8), sizes[d].first) << "driver " << d;
        EXPECT_EQ(guest.read16(record + 10), sizes[d].second) << "driver " << d;
    }
}

TEST_F(TableTest, DeviceControlBecomesStateAndEvents) {
    using Kind = panelsim::DeviceEvent::Kind;
    struct Case {
        std::uint32_t code, value, result;
        Kind kind;
        std::uint32_t eventValue;
    };
    const std::vector<Case> cases{
        {0x1002, 100000, 0, Kind::Delay, 100000},
        {0x20004, 180, 0, Kind::Backlight, 180},
        {0x10000, 0, 0, Kind::PanelLed, 0},
        {0x10000, 3, 0, Kind::PanelLed, 3},
        {0x4242, 7, 0xFFFFFFFFu, Kind::UnknownCode, 0x4242},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = guest.clock().microseconds();
        EXPECT_EQ(guest.callServed("deviceControl", {c.code, 0, c.value}), c.result);
        ASSERT_FALSE(firmware.events().empty());
        EXPECT_EQ(firmware.events().back().kind, c.kind) << std::hex << c.code;
        EXPECT_EQ(firmware.events().back().value, c.eventValue);
        const std::uint64_t waited = c.kind == Kind::Delay ? c.value : 0;
        EXPECT_EQ(guest.clock().microseconds() - before, waited) << std::hex << c.code;
    }
    EXPECT_EQ(firmware.backlight(), 180u);
    EXPECT_EQ(firmware.panelLed(), 3u);

    const auto records = guest.servedRecords("deviceControl");
    ASSERT_EQ(records.size(), cases.size());
    EXPECT_EQ(records[1]["args"], nlohmann::json::array({0x20004, 0, 180}));
    EXPECT_EQ(records[1]["result"], 0);
    EXPECT_FALSE(records[1].contains("why"));
    EXPECT_TRUE(records.back().contains("why"));
}

TEST_F(TableTest, BeepsAreCountedAndTouchBeepsToldApart) {
    guest.callServed("beep", {});
    guest.callServed("beep", {});
    EXPECT_EQ(firmware.beepCount(), 2u);
    EXPECT_EQ(firmware.touchBeepCount(), 0u);
    EXPECT_EQ(firmware.events().back().kind, panelsim::DeviceEvent::Kind::Beep);
    EXPECT_EQ(guest.servedRecords("beep").size(), 2u);
}

// With the serial, remote-module, Modbus, user flash and idle hook calls, no entry of the table
// is left to answer "not provided".
TEST(TableLayout, EveryEntryIsServed) {
    for (const auto& e : layout::kReadSlots) {
        EXPECT_NE(e.kind, layout::EntryKind::Unused) << e.name;
    }
}

TEST_F(TableTest, FlushIsCountedPerCallAndTraced) {
    guest.callServed("driverInit1", {1});
    guest.callServed("display1.flush", {1});
    EXPECT_EQ(firmware.flushCount(), 1u);
    EXPECT_EQ(firmware.events().back().kind, panelsim::DeviceEvent::Kind::Flush);
    EXPECT_EQ(firmware.events().back().value, 1u);
    EXPECT_EQ(guest.servedRecords("display1.flush").size(), 1u);
}

TEST_F(TableTest, ArgumentsPassedOnTheStackAreTracedToo) {
    guest.callServed("WidgetMessageQueueAdd", {0x60800000, 1, 2, 3, 1, 0});
    const auto records = guest.servedRecords("WidgetMessageQueueAdd");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["args"], nlohmann::json::array({0x60800000, 1, 2, 3, 1, 0}));
    EXPECT_EQ(records[0]["result"], 1);
    EXPECT_EQ(firmware.servedCalls(), 1u);
}

TEST_F(TableTest, InstallingTwiceIsRefused) {
    EXPECT_THROW(firmware.install(), std::logic_error);
}

} // namespace
} // namespace fake
