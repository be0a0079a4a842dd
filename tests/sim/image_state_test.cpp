// Reading the image's records out of guest memory: process variables and the widget tree,
// including trees whose links are broken.
#include <gtest/gtest.h>

#include <map>

#include "sim/resident/guest_layout.h"

#include "sim/simulation/image_state.h"

namespace panelsim {
namespace {

// Flat guest memory from 0x60800000; anything else faults like unmapped memory does.
class FakeGuest final : public Guest {
  public:
    static constexpr GuestAddress kBase = 0x60800000;
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x1000);

    void read(GuestAddress a, std::span<std::uint8_t> out) override {
        check(a, out.size());
        std::copy_n(memory.begin() + (a - kBase), out.size(), out.begin());
    }
    void write(GuestAddress a, std::span<const std::uint8_t> bytes) override {
        check(a, bytes.size());
        std::copy(bytes.begin(), bytes.end(), memory.begin() + (a - kBase));
    }
    std::uint32_t call(GuestAddress, std::initializer_list<std::uint32_t>) override { return 0; }
    VirtualClock& clock() override { return clock_; }
    void trace(nlohmann::json) override {}

  private:
    void check(GuestAddress a, std::size_t n) {
        if (a < kBase || a + n > kBase + memory.size()) {
            throw GuestFault("unmapped");
        }
    }
    VirtualClock clock_;
};

struct Fixture : ::testing::Test {
    FakeGuest guest;
    SymbolTable symbols;

    GuestAddress widget(const std::string& name, GuestAddress at, std::int16_t x0, std::int16_t y0,
                        std::int16_t x1, std::int16_t y1, bool canvas) {
        symbols.add({name, at, canvas ? kCanvasSize : kWidgetHeaderSize, false});
        guest.write32(at, canvas ? kCanvasSize : kWidgetHeaderSize);
        guest.write16(at + 20, static_cast<std::uint16_t>(x0));
        guest.write16(at + 22, static_cast<std::uint16_t>(y0));
        guest.write16(at + 24, static_cast<std::uint16_t>(x1));
        guest.write16(at + 26, static_cast<std::uint16_t>(y1));
        guest.write32(at + 28, canvas ? kCanvasProc : kDefaultProc);
        return at;
    }
    void link(GuestAddress parent, std::vector<GuestAddress> children) {
        guest.write32(parent + 12, children.empty() ? 0 : children.front());
        for (std::size_t i = 0; i < children.size(); ++i) {
            guest.write32(children[i] + 4, parent);
            guest.write32(children[i] + 8, i + 1 < children.size() ? children[i + 1] : 0);
        }
    }

    static constexpr GuestAddress kCanvasProc = 0x60000101;
    static constexpr GuestAddress kDefaultProc = 0x60000201;
    static constexpr GuestAddress kRoot = FakeGuest::kBase + 0x000;
    static constexpr GuestAddress kA = FakeGuest::kBase + 0x100;
    static constexpr GuestAddress kB = FakeGuest::kBase + 0x200;
    static constexpr GuestAddress kC = FakeGuest::kBase + 0x300;
    static constexpr GuestAddress kText = FakeGuest::kBase + 0x800;

    void SetUp() override {
        symbols.add({"CanvasMsgProc", kCanvasProc & ~1u, 60, true});
        symbols.add({"WidgetDefaultMsgProc", kDefaultProc & ~1u, 4, true});
        widget("g_sRoot", kRoot, 0, 0, 0, 0, false);
        widget("CanvasFrame1", kA, 0, 0, 319, 239, true);
        widget("Label4", kB, 23, 51, 81, 91, true);
        widget("Inner", kC, 30, 60, 40, 70, false);
        guest.write32(kA + 32, 0x40000010);
        guest.write32(kB + 32, 0xC0000027);
        guest.write32(kB + 52, kText);
        const std::array<std::uint8_t, 2> text{'0', 0};
        guest.write(kText, text);
        link(kRoot, {kA, kB});
        link(kB, {kC});
    }
};

TEST_F(Fixture, WalksTheTreeInPreOrderWithDepthsAndCanvasFields) {
    bool truncated = true;
    const auto tree = readWidgetTree(guest, symbols, kRoot, &truncated);
    EXPECT_FALSE(truncated);
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0].name, "g_sRoot");
    EXPECT_EQ(tree[1].name, "CanvasFrame1");
    EXPECT_EQ(tree[2].name, "Label4");
    EXPECT_EQ(tree[3].name, "Inner");
    EXPECT_EQ((std::vector<int>{tree[0].depth, tree[1].depth, tree[2].depth, tree[3].depth}),
              (std::vector<int>{0, 1, 1, 2}));
    EXPECT_TRUE(tree[1].canvas);
    EXPECT_EQ(tree[1].style, 0x40000010u);
    EXPECT_FALSE(tree[1].text); // no text bit
    EXPECT_EQ(tree[2].text, "0");
    EXPECT_EQ(tree[2].position, (WidgetRect{23, 51, 81, 91}));
    EXPECT_FALSE(tree[3].canvas);
    EXPECT_EQ(tree[3].msgProc, "WidgetDefaultMsgProc");

    const std::string listing = formatWidgetTree(tree);
    EXPECT_NE(listing.find("  Label4 (23,51)-(81,91) CanvasMsgProc style 0xC0000027 text \"0\""),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("\n    Inner (30,60)-(40,70)"), std::string::npos) << listing;
}

TEST_F(Fixture, BrokenLinksEndTheWalkInsteadOfLooping) {
    // A sibling list that points back to its start, and a link into unmapped memory.
    guest.write32(kB + 8, kA);
    bool truncated = false;
    auto tree = readWidgetTree(guest, symbols, kRoot, &truncated);
    EXPECT_TRUE(truncated);
    EXPECT_LE(tree.size(), 4u);

    link(kRoot, {kA, kB});
    guest.write32(kC + 12, 0x10);
    tree = readWidgetTree(guest, symbols, kRoot, &truncated);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(tree.size(), 4u); // everything before the bad link
}

// Each record is read as the kind its procedure names: a push button shows the canvas it is
// built on and its own fields; a record too small for its kind, or of a kind panelsim does not
// know, shows its header alone.
TEST_F(Fixture, KindsShowTheirFieldsAndOnlyTheirs) {
    constexpr GuestAddress kButtonProc = 0x60000301;
    constexpr GuestAddress kClick = 0x60000401;
    constexpr GuestAddress kButton = FakeGuest::kBase + 0x400;
    constexpr GuestAddress kSmall = FakeGuest::kBase + 0x500;
    constexpr GuestAddress kOther = FakeGuest::kBase + 0x600;
    symbols.add({"PushButtonMsgProc", kButtonProc & ~1u, 40, true});
    symbols.add({"Click", kClick & ~1u, 8, true});
    symbols.add({"OtherMsgProc", 0x60000500, 8, true});
    widget("Button", kButton, 10, 20, 30, 40, true);
    guest.write32(kButton, guest_layout::PushButton::kBytes);
    guest.write32(kButton + guest_layout::Widget::kMsgProc, kButtonProc);
    guest.write32(kButton + guest_layout::Canvas::kStyle, 0x40000027);
    guest.write32(kButton + guest_layout::Canvas::kText, kText);
    guest.write32(kButton + guest_layout::PushButton::kOtherFillColor, 0x00FFFFFF);
    guest.write32(kButton + guest_layout::PushButton::kPressed, 1);
    guest.write32(kButton + guest_layout::PushButton::kOnClick, kClick);
    widget("Small", kSmall, 0, 0, 1, 1, false);
    guest.write32(kSmall + guest_layout::Widget::kMsgProc, kButtonProc); // a header only
    widget("Other", kOther, 0, 0, 1, 1, true);
    guest.write32(kOther + guest_layout::Widget::kMsgProc, 0x60000501);
    link(kRoot, {kButton, kSmall, kOther});

    const auto tree = readWidgetTree(guest, symbols, kRoot);
    ASSERT_EQ(tree.size(), 4u);
    const WidgetInfo& button = tree[1];
    EXPECT_EQ(button.kind, "push button");
    EXPECT_TRUE(button.canvas);
    EXPECT_EQ(button.style, 0x40000027u);
    EXPECT_EQ(button.text, "0");
    ASSERT_EQ(button.fields.size(), 4u);
    EXPECT_EQ(button.fields[0].name, "pressed");
    EXPECT_EQ(std::get<std::int64_t>(button.fields[0].value), 1);
    EXPECT_EQ(std::get<std::string>(button.fields[3].value), "Click");
    for (const WidgetInfo* bare : {&tree[2], &tree[3]}) {
        EXPECT_EQ(bare->kind, "") << bare->name;
        EXPECT_FALSE(bare->canvas) << bare->name;
        EXPECT_TRUE(bare->fields.empty()) << bare->name;
    }
    const std::string listing = formatWidgetTree(tree);
    EXPECT_NE(listing.find("  Button (10,20)-(30,40) PushButtonMsgProc style 0x40000027 text \"0\" "
                           "pressed 1 other_fill_color 0x00FFFFFF other_text_color 0x00000000 "
                           "on_click Click\n"),
              std::string::npos)
        << listing;
}

TEST_F(Fixture, AClimbThatMeetsANullParentIsABrokenTree) {
    guest.write32(kC + guest_layout::Widget::kParent, 0);
    bool truncated = false;
    const auto tree = readWidgetTree(guest, symbols, kRoot, &truncated);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(tree.size(), 4u); // the widget whose parent link is null was reached and read
}

TEST(ProcessVariables, ReadsTheSixteenByteRecordsByName) {
    FakeGuest guest;
    SymbolTable symbols;
    const GuestAddress ai0 = FakeGuest::kBase + 0x40;
    const GuestAddress error = FakeGuest::kBase + 0x80;
    symbols.add({"Dev_Q_5120_1_AI0", ai0, kPVarSize, false});
    symbols.add({"Dev_Q_5120_1_ERROR", error, kPVarSize, false});
    // The image's own list of its variables: two entries and one not filled in yet.
    const GuestAddress table = FakeGuest::kBase + 0xC0;
    symbols.add({"__var_table", table, 12, false});
    guest.write32(table, ai0);
    guest.write32(table + 4, error);
    guest.write32(table + 8, 0);
    guest.write32(ai0, static_cast<std::uint32_t>(-2147483647 - 1));
    guest.write32(ai0 + 4, 7);
    guest.write8(ai0 + 8, 0xEE); // reserved: not reported
    guest.write8(ai0 + 9, 1);
    guest.write8(ai0 + 10, 11);
    guest.write8(ai0 + 11, 2);
    guest.write32(ai0 + 12, 0x60000123);
    guest.write32(error, 1);

    const auto vars = readProcessVariables(guest, symbols);
    ASSERT_EQ(vars.size(), 2u); // the others are not in this image
    EXPECT_EQ(vars[0],
              (ProcessVariable{"Dev_Q_5120_1_AI0", -2147483647 - 1, 7, 1, 11, 2, 0x60000123}));
    EXPECT_EQ(vars[1].name, "Dev_Q_5120_1_ERROR");
    EXPECT_EQ(vars[1].value, 1);
    EXPECT_EQ(formatVariables(vars), "AI0=-2147483648 ERROR=1");
}

// Another project's image: its own table, its own names, a count kept as a data word.
TEST(ProcessVariables, TheImagesOwnTableNamesAndCountsThem) {
    FakeGuest guest;
    SymbolTable symbols;
    const GuestAddress table = FakeGuest::kBase + 0x100;
    const GuestAddress count = FakeGuest::kBase + 0x140;
    const GuestAddress pump = FakeGuest::kBase + 0x200;
    const GuestAddress level = FakeGuest::kBase + 0x210;
    const GuestAddress unnamed = FakeGuest::kBase + 0x220;
    symbols.add({"__var_table", table, 6 * 4, false});
    symbols.add({"__var_count", count, 4, false});
    symbols.add({"Pump_Run", pump, kPVarSize, false});
    symbols.add({"Tank_Level", level, kPVarSize, false});
    const std::vector<GuestAddress> entries = {pump, 0, 0xB0000000, level, unnamed, pump};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        guest.write32(table + static_cast<GuestAddress>(4 * i), entries[i]);
    }
    guest.write32(count, 5); // the sixth entry is past the count
    guest.write32(pump, 1);
    guest.write32(level, static_cast<std::uint32_t>(-40));
    guest.write32(unnamed, 9);

    const auto found = findVariableTable(guest, symbols);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->address, table);
    EXPECT_EQ(found->entries, 5u);
    const auto vars = readProcessVariables(guest, symbols);
    ASSERT_EQ(vars.size(), 3u); // the null and the wild entry show nothing
    EXPECT_EQ(vars[0].name, "Pump_Run");
    EXPECT_EQ(vars[1].name, "Tank_Level");
    EXPECT_EQ(vars[2].name, "0x60800220");
    // No prefix shared up to an underscore: the names stay whole.
    EXPECT_EQ(formatVariables(vars), "Pump_Run=1 Tank_Level=-40 0x60800220=9");

    SymbolTable none;
    EXPECT_FALSE(findVariableTable(guest, none));
    EXPECT_TRUE(readProcessVariables(guest, none).empty());
}

} // namespace
} // namespace panelsim
