// Checks of the built ARM image: memory layout, vector table, raw binary and main.o.
#include <gtest/gtest.h>

#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "elf_file.h"

namespace {

const std::string kBuildDir = PANEL_ARM_BUILD_DIR;

class ImageLayout : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { elf = new ElfFile(kBuildDir + "/panel_app.elf"); }
    static void TearDownTestSuite() {
        delete elf;
        elf = nullptr;
    }
    static std::uint32_t sym(const std::string& name) {
        auto s = elf->symbol(name);
        EXPECT_TRUE(s.has_value()) << "symbol " << name << " missing";
        return s ? s->value : 0;
    }
    static ElfFile* elf;
};
ElfFile* ImageLayout::elf = nullptr;

TEST_F(ImageLayout, RegionsAndBoundaries) {
    EXPECT_EQ(elf->machine(), EM_ARM);
    EXPECT_EQ(sym("_text"), 0x60000000u);
    EXPECT_EQ(sym("g_pfnVectors"), 0x60000000u);
    EXPECT_EQ(sym("_data"), 0x60800000u);
    EXPECT_EQ(sym("_bss"), sym("_edata"));
    EXPECT_EQ(sym("_end"), sym("_ebss"));
    for (const char* name : {"_text", "_etext", "_data", "_edata", "_bss", "_ebss"}) {
        EXPECT_EQ(sym(name) % 4, 0u) << name;
    }
    EXPECT_LT(sym("_etext"), sym("_data"));

    const auto stack = elf->symbol("pulStack");
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->size, 4096u);
    EXPECT_GE(stack->value, sym("_bss"));
    EXPECT_LE(stack->value + stack->size, sym("_ebss"));

    // Code and read-only data end at _etext; nothing is loaded between it and the data copy.
    for (const auto& s : elf->sections()) {
        if (s.type == SHT_PROGBITS && s.address >= 0x60000000u && s.address < 0x60800000u) {
            EXPECT_LE(s.address + s.size, sym("_etext")) << s.name;
        }
    }
}

TEST_F(ImageLayout, InitialValuesSitAtEtext) {
    const ElfSegment* dataSegment = nullptr;
    for (const auto& seg : elf->loadSegments()) {
        if (seg.virtualAddress == sym("_data"))
            dataSegment = &seg;
    }
    ASSERT_NE(dataSegment, nullptr);
    EXPECT_EQ(dataSegment->physicalAddress, sym("_etext"));
    EXPECT_EQ(dataSegment->fileSize, sym("_edata") - sym("_data"));
}

// Widget records, process variables and the slots that start at the image's own calls are the
// project's initialised data, whatever their initial value.
TEST_F(ImageLayout, ProjectRecordsAreInitialisedData) {
    std::vector<std::string> names{"CanvasFrame1",
                                   "__UNDEFINED__",
                                   "Dev_Q_5120_1_ENABLE_AI",
                                   "Dev_Q_5120_1_R_ACTION",
                                   "Dev_Q_5120_1_W_ACTION",
                                   "Dev_Q_5120_1_ERROR",
                                   "Dev_Q_5120_1_ENABLE_DEVICE",
                                   "WidgetAdd",
                                   "WidgetMessageQueueAdd",
                                   "GrRectFill",
                                   "GrImageDraw"};
    for (int i = 0; i < 8; ++i) {
        names.push_back("Dev_Q_5120_1_AI" + std::to_string(i));
        names.push_back("Label" + std::to_string(4 + i));
    }
    for (const auto& name : names) {
        const auto s = elf->symbol(name);
        ASSERT_TRUE(s) << name;
        EXPECT_GE(s->value, sym("_data")) << name;
        EXPECT_LE(s->value + s->size, sym("_edata")) << name;
    }
}

TEST_F(ImageLayout, NoStaticConstructors) {
    for (const char* name : {".init_array", ".fini_array", ".ctors", ".dtors"}) {
        const ElfSection* s = elf->section(name);
        EXPECT_TRUE(s == nullptr || s->size == 0) << name << " has entries";
    }
}

TEST_F(ImageLayout, VectorTableWordByWord) {
    const std::uint32_t base = sym("g_pfnVectors");
    const auto vectors = elf->symbol("g_pfnVectors");
    ASSERT_TRUE(vectors);
    EXPECT_EQ(vectors->size, 71u * 4);

    const std::uint32_t stackTop = sym("pulStack") + 4096;
    const std::uint32_t reset = sym("ResetISR") | 1;
    const std::uint32_t nmi = sym("NmiSR") | 1;
    const std::uint32_t fault = sym("FaultISR") | 1;
    const std::uint32_t other = sym("IntDefaultHandler") | 1;
    const std::uint32_t tick = sym("SysTickIntHandler") | 1;
    EXPECT_EQ(std::set<std::uint32_t>({nmi, fault, other}).size(), 3u) << "handlers must differ";

    for (unsigned slot = 0; slot < 71; ++slot) {
        std::uint32_t expected = other;
        if (slot == 0)
            expected = stackTop;
        else if (slot == 1)
            expected = reset;
        else if (slot == 2)
            expected = nmi;
        else if (slot == 3)
            expected = fault;
        else if ((slot >= 7 && slot <= 10) || slot == 13)
            expected = 0;
        else if (slot == 15)
            expected = tick;
        const auto w = elf->word(base + 4 * slot);
        ASSERT_TRUE(w) << "slot " << slot;
        EXPECT_EQ(*w, expected) << "slot " << slot;
        if (slot != 0 && *w != 0) {
            EXPECT_EQ(*w & 1u, 1u) << "slot " << slot << " lacks the Thumb bit";
        }
    }
}

TEST_F(ImageLayout, WordsOutsideEverySectionAreAbsent) {
    // Near the top of memory an address plus four wraps; the reader must not take it as inside.
    for (std::uint32_t address : {0u, 0xFFFFFFFCu, 0xFFFFFFFEu}) {
        EXPECT_FALSE(elf->word(address).has_value()) << std::hex << address;
    }
    const auto data = elf->section(".data");
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(elf->word(data->address + data->size - 4).has_value());
}

TEST_F(ImageLayout, FaultHandlersBranchToThemselves) {
    for (const char* name : {"NmiSR", "FaultISR", "IntDefaultHandler"}) {
        const auto w = elf->word(sym(name) & ~3u);
        ASSERT_TRUE(w) << name;
        const std::uint32_t half = (sym(name) & 2u) != 0 ? *w >> 16 : *w & 0xFFFFu;
        EXPECT_EQ(half, 0xE7FEu) << name << " is not an endless branch to itself";
    }
    EXPECT_TRUE(elf->symbol("zero_loop")) << "the clear loop carries the label zero_loop";
}

TEST_F(ImageLayout, RawBinaryIsCodeFollowedByInitialValues) {
    std::ifstream in(kBuildDir + "/panel_app.bin", std::ios::binary);
    ASSERT_TRUE(in) << "panel_app.bin missing";
    const std::vector<std::uint8_t> bin((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
    const std::uint32_t codeSize = sym("_etext") - sym("_text");
    const std::uint32_t dataSize = sym("_edata") - sym("_data");
    ASSERT_EQ(bin.size(), codeSize + dataSize);
    for (const auto& s : elf->sections()) {
        if (s.type != SHT_PROGBITS || s.bytes.empty() || s.address == 0)
            continue;
        const std::uint32_t offset = s.address >= sym("_data")
                                         ? codeSize + (s.address - sym("_data"))
                                         : s.address - sym("_text");
        ASSERT_LE(offset + s.bytes.size(), bin.size()) << s.name;
        EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.end(), bin.begin() + offset)) << s.name;
    }
}

TEST(MainObject, HoldsMainAndTheTickHandler) {
    const ElfFile object(kBuildDir + "/main.o");
    EXPECT_EQ(object.machine(), EM_ARM);
    for (const char* name : {"main", "SysTickIntHandler"}) {
        const auto s = object.symbol(name);
        ASSERT_TRUE(s) << name;
        EXPECT_EQ(s->type, STT_FUNC) << name;
    }
}

} // namespace
