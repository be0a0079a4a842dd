// Display driver selection, the drawing slots and the colour and fill helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_display.h"
#include "fake_platform.h"
#include "graphics/image.h"
#include "graphics/rectangle.h"
#include "platform/display_init.h"
#include "platform/hmi.h"

namespace {

using fake::FakePlatform;
using platform::TableWord;

// Gives function pointers the table's integer type, for filling display table entries and for
// comparing slots with them.
template <class Fn>
TableWord asWord(Fn fn) {
    return reinterpret_cast<TableWord>(fn);
}

// Compares raw bytes, so pointers count as addresses and padding counts too.
bool sameRecord(const GrDisplay& a, const GrDisplay& b) {
    return std::memcmp(&a, &b, sizeof(GrDisplay)) == 0;
}

// Gives every driver record distinct contents, so that a copy of the wrong one shows.
void markRecords(FakePlatform& fp) {
    // Record 2, for example, gets size 42, data 0xD2, width 322, height 242 and translate address
    // 0xC0DE02. The addresses are made up and serve for comparison; calling through them would
    // crash.
    for (unsigned i = 0; i < 4; ++i) {
        GrDisplay& r = fp.driverRecords[i];
        r.size = 40 + i;
        r.displayData = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xD0 + i));
        r.width = static_cast<std::uint16_t>(320 + i);
        r.height = static_cast<std::uint16_t>(240 + i);
        r.colorTranslate = reinterpret_cast<std::uint32_t (*)(void*, std::uint32_t)>(
            static_cast<std::uintptr_t>(0xC0DE00 + i));
    }
}

// Entry 8 feeds two slots, the image's GrImageDraw and hmi_DrawImage, and entry 9 feeds
// GrRectFill. Expected values come from fp.displayTable, so a test that moves the table has to
// compare by itself.
void expectSlotsBoundTo(const FakePlatform& fp) {
    EXPECT_EQ(asWord(hmi_DrawImage), fp.displayTable[8]);
    EXPECT_EQ(asWord(GrImageDraw), fp.displayTable[8]);
    EXPECT_EQ(asWord(GrRectFill), fp.displayTable[9]);
}

// Needs slots that no earlier test has left bound. Two of them start with the image's own
// functions, but hmi_DrawImage starts null and cannot be called before a selection.
TEST(DisplaySelection, SlotsBeforeSelection) {
    EXPECT_EQ(GrImageDraw, _GrImageDraw);
    EXPECT_EQ(GrRectFill, _GrRectFill);
    EXPECT_EQ(hmi_DrawImage, nullptr);
    EXPECT_TRUE(sameRecord(g_sDisplayDriverROM, GrDisplay{}));
}

TEST(DisplaySelection, EachTypeInitialisesAndCopiesItsOwnDriver) {
    for (std::uint32_t type = 0; type < 4; ++type) {
        FakePlatform fp;
        markRecords(fp);
        hmi_Display_Init(type);
        ASSERT_EQ(fp.calls.size(), 1u) << type;
        // The type picks the driver and is also passed to it: type 2 must give "driverInit2" with
        // argument 2.
        EXPECT_EQ(fp.calls[0], (fake::Call{"driverInit" + std::to_string(type), {type}}));
        EXPECT_TRUE(sameRecord(g_sDisplayDriverROM, fp.driverRecords[type])) << type;
        expectSlotsBoundTo(fp);
        // By value: later changes to the platform's record are not seen.
        fp.driverRecords[type].width = 1;
        EXPECT_EQ(g_sDisplayDriverROM.width, 320 + type);
    }
}

TEST(DisplaySelection, OtherTypesInitialiseNothingButStillBindTheSlots) {
    // The last two values are negative when read as signed, so a signed "less than 4" test would
    // let them through.
    for (std::uint32_t type : {4u, 5u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        FakePlatform fp;
        markRecords(fp);
        // A non-zero fill makes both a cleared record and a copied one differ from the snapshot.
        std::memset(&g_sDisplayDriverROM, 0x3C, sizeof g_sDisplayDriverROM);
        GrDisplay before;
        std::memcpy(&before, &g_sDisplayDriverROM, sizeof before);
        hmi_Display_Init(type);
        EXPECT_TRUE(fp.calls.empty()) << type;
        EXPECT_TRUE(sameRecord(g_sDisplayDriverROM, before)) << type;
        expectSlotsBoundTo(fp);
    }
}

TEST(DisplaySelection, RecordAndTableAreReadAfterTheDriverInitialises) {
    FakePlatform fp;
    markRecords(fp);
    // A second display table the driver switches to while it initialises, with its own record
    // and drawing entries.
    std::array<TableWord, 10> moved = fp.displayTable;
    // Starts as a copy of record 1, still 321 by 241. The driver sets 480 by 272 while it
    // initialises, so a record copied too early keeps the old size.
    GrDisplay filled = fp.driverRecords[1];
    moved[3] = reinterpret_cast<TableWord>(&filled);
    moved[8] = asWord(_GrRectFill); // any distinct function address will do
    moved[9] = asWord(_GrImageDraw);
    fp.onDriverInit = [&](unsigned driver) {
        // A failed ASSERT here leaves the lambda and not the test; the size checks below then fail
        // as well.
        ASSERT_EQ(driver, 1u);
        filled.width = 480;
        filled.height = 272;
        fp.setWord(platform::slot::displayTable, reinterpret_cast<TableWord>(moved.data()));
    };
    hmi_Display_Init(1);
    EXPECT_EQ(g_sDisplayDriverROM.width, 480);
    EXPECT_EQ(g_sDisplayDriverROM.height, 272);
    EXPECT_TRUE(sameRecord(g_sDisplayDriverROM, filled));
    EXPECT_EQ(asWord(hmi_DrawImage), moved[8]);
    EXPECT_EQ(asWord(GrImageDraw), moved[8]);
    EXPECT_EQ(asWord(GrRectFill), moved[9]);
}

// Coordinates are cut to 16 bits without clamping or sorting: 70000 - 65536 = 4464, 65535 becomes
// -1 and 32768 becomes -32768. A minimum above its maximum is passed on as it is.
TEST(FillHelper, HandsTheRectangleToTheBoundFillUnchanged) {
    struct Case {
        std::int32_t xMin, yMin, xMax, yMax;
        std::int16_t narrowed[4];
    };
    const Case cases[] = {
        {0, 0, 320, 240, {0, 0, 320, 240}},
        {-5, -6, 32767, -32768, {-5, -6, 32767, -32768}},
        {70000, -70000, 65535, 32768, {4464, -4464, -1, -32768}},
    };
    for (const auto& c : cases) {
        FakePlatform fp;
        // Binds GrRectFill to the platform's fill. The driver's own call is then cleared, so that
        // the count below sees the fill alone.
        hmi_Display_Init(1);
        fp.calls.clear();
        fake::FakeDisplay screen;
        GrContext context;
        GrContextInit(&context, &screen.display());
        hmi_FillRect(&context, c.xMin, c.yMin, c.xMax, c.yMax);
        std::vector<std::uint64_t> args = {reinterpret_cast<std::uintptr_t>(&context)};
        for (std::int16_t v : c.narrowed) {
            // Widening from int16 extends the sign, so -5 is expected as a 64-bit value with its
            // upper bits set.
            args.push_back(static_cast<std::uint64_t>(v));
        }
        ASSERT_EQ(fp.calls.size(), 1u);
        EXPECT_EQ(fp.calls[0], (fake::Call{"contextRectFill", args}));
        EXPECT_TRUE(screen.calls().empty()); // the platform's fill, not the display directly
    }
}

TEST(FillHelper, WithTheImagesOwnFillTheScreenSizedFillIsCutToTheClip) {
    fake::FakeDisplay screen;
    GrContext context;
    GrContextInit(&context, &screen.display());
    hmi_SetForeground(&context, 0xFFFFFF);
    hmi_FillRect(&context, 0, 0, 320, 240);
    // Checks the last call because setting the colour records a translation first. The corner 320,
    // 240 lies one past the screen and is cut to 319, 239.
    EXPECT_EQ(screen.calls().back(), fake::fill(0, 0, 319, 239, 0xC0FFFFFF));
}

TEST(ColourHelpers, StoreExactlyTheTranslatedValueInOneField) {
    fake::FakeDisplay screen;
    // Turns 0 into 1 and white into 0x2FFFFFE, so a raw value stored by mistake, or one cut to 24
    // bits, shows.
    screen.translate = [](std::uint32_t rgb) { return rgb * 3 + 1; };
    GrContext context;
    GrContextInit(&context, &screen.display());
    context.background = 0xBBBB;
    hmi_SetForeground(&context, 0xFFFFFF);
    EXPECT_EQ(context.foreground, 0xFFFFFFu * 3 + 1);
    EXPECT_EQ(context.background, 0xBBBBu);
    hmi_SetBackground(&context, 0);
    EXPECT_EQ(context.background, 1u);
    EXPECT_EQ(context.foreground, 0xFFFFFFu * 3 + 1);
    // One translation for each helper call, with the untranslated colour as its argument.
    EXPECT_EQ(screen.calls(),
              (std::vector{fake::DisplayCall{fake::DisplayOp::ColorTranslate, {0xFFFFFF}},
                           fake::DisplayCall{fake::DisplayOp::ColorTranslate, {0}}}));
    EXPECT_EQ(context.clip.xMax, 319); // nothing else in the context changes
    EXPECT_EQ(context.font, nullptr);
}

} // namespace
