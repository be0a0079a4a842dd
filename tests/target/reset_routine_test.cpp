// The reset routine of the built image run on a bare emulated core, up to main's entry: no
// store into the data regions while interrupts can be taken, the caller's PRIMASK back in place
// when main starts, both regions set up over garbage.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <elf.h>

#include <random>
#include <stdexcept>

#include "elf_file.h"

#if defined(__SANITIZE_ADDRESS__)
// The engine (2.1.1) leaves one small block of its own unfreed when it is closed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libunicorn.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace {

const std::string kBuildDir = PANEL_ARM_BUILD_DIR;

constexpr std::uint32_t kCodeBase = 0x60000000;
constexpr std::uint32_t kCodeSize = 0x00800000;
constexpr std::uint32_t kDataBase = 0x60800000;
constexpr std::uint32_t kDataSize = 0x00100000;
// The caller's own stack, outside both data regions.
constexpr std::uint32_t kCallerStackBase = 0x20000000;
constexpr std::uint32_t kCallerStackSize = 0x1000;
constexpr std::uint32_t kReturnAddress = 0x20000801; // never reached: the run stops at main

struct ResetRun {
    std::uint32_t dataStart = 0, dataEnd = 0, bssEnd = 0;
    std::uint32_t storesWhileOpen = 0; // data-region stores with PRIMASK clear
    std::uint32_t firstOpenStore = 0;
    std::uint32_t primaskAtMain = 0;
    std::vector<std::uint8_t> dataAtMain;
};

class Engine {
  public:
    Engine() {
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_));
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3));
    }
    ~Engine() { uc_close(uc_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    uc_engine* get() const { return uc_; }
    static void check(uc_err err) {
        if (err != UC_ERR_OK) {
            throw std::runtime_error(uc_strerror(err));
        }
    }
    std::uint32_t reg(int id) const {
        std::uint32_t value = 0;
        check(uc_reg_read(uc_, id, &value));
        return value;
    }
    void setReg(int id, std::uint32_t value) { check(uc_reg_write(uc_, id, &value)); }

  private:
    uc_engine* uc_ = nullptr;
};

std::uint32_t symbol(const ElfFile& elf, const char* name) {
    const auto s = elf.symbol(name);
    if (!s) {
        throw std::runtime_error(std::string("symbol missing: ") + name);
    }
    return s->value;
}

ResetRun runReset(const ElfFile& elf, std::uint32_t callerPrimask, unsigned seed) {
    Engine engine;
    uc_engine* uc = engine.get();
    Engine::check(uc_mem_map(uc, kCodeBase, kCodeSize, UC_PROT_READ | UC_PROT_EXEC));
    Engine::check(uc_mem_map(uc, kDataBase, kDataSize, UC_PROT_ALL));
    Engine::check(uc_mem_map(uc, kCallerStackBase, kCallerStackSize, UC_PROT_ALL));

    ResetRun run;
    run.dataStart = symbol(elf, "_data");
    run.dataEnd = symbol(elf, "_edata");
    run.bssEnd = symbol(elf, "_ebss");

    // Garbage everywhere in the data regions, then the code and the initial values at _etext.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> garbage(kDataSize);
    for (auto& b : garbage) {
        b = static_cast<std::uint8_t>(random());
    }
    Engine::check(uc_mem_write(uc, kDataBase, garbage.data(), garbage.size()));
    for (const auto& s : elf.sections()) {
        if (s.type != SHT_PROGBITS || s.bytes.empty() || s.address == 0) {
            continue;
        }
        const std::uint32_t at = s.name == ".data" ? symbol(elf, "_etext") : s.address;
        Engine::check(uc_mem_write(uc, at, s.bytes.data(), s.bytes.size()));
    }

    uc_hook storeHook = 0;
    auto onStore = [](uc_engine* engineHandle, uc_mem_type, std::uint64_t address, int,
                      std::int64_t, void* user) {
        auto* r = static_cast<ResetRun*>(user);
        std::uint32_t primask = 0;
        uc_reg_read(engineHandle, UC_ARM_REG_PRIMASK, &primask);
        if (address >= r->dataStart && address < r->bssEnd && (primask & 1u) == 0) {
            if (r->storesWhileOpen++ == 0) {
                r->firstOpenStore = static_cast<std::uint32_t>(address);
            }
        }
    };
    using StoreHook = void (*)(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void*);
    Engine::check(uc_hook_add(uc, &storeHook, UC_HOOK_MEM_WRITE,
                              reinterpret_cast<void*>(static_cast<StoreHook>(onStore)), &run,
                              kDataBase, kDataBase + kDataSize - 1));

    engine.setReg(UC_ARM_REG_SP, kCallerStackBase + kCallerStackSize);
    engine.setReg(UC_ARM_REG_LR, kReturnAddress);
    engine.setReg(UC_ARM_REG_PRIMASK, callerPrimask);
    const std::uint32_t main = symbol(elf, "main") & ~1u;
    Engine::check(uc_emu_start(uc, symbol(elf, "ResetISR") | 1u, main, 0, 100000));
    if ((engine.reg(UC_ARM_REG_PC) & ~1u) != main) {
        throw std::runtime_error("the reset routine did not reach main");
    }
    run.primaskAtMain = engine.reg(UC_ARM_REG_PRIMASK);
    run.dataAtMain.resize(run.bssEnd - run.dataStart);
    Engine::check(uc_mem_read(uc, run.dataStart, run.dataAtMain.data(), run.dataAtMain.size()));
    return run;
}

class ResetRoutine : public ::testing::TestWithParam<std::uint32_t> {
  protected:
    static void SetUpTestSuite() { elf = new ElfFile(kBuildDir + "/panel_app.elf"); }
    static void TearDownTestSuite() {
        delete elf;
        elf = nullptr;
    }
    static ElfFile* elf;
};
ElfFile* ResetRoutine::elf = nullptr;

// A tick taken while the regions are half written would run on garbage slots.
TEST_P(ResetRoutine, WritesTheDataOnlyWithInterruptsMaskedAndKeepsTheCallersSetting) {
    const std::uint32_t callerPrimask = GetParam();
    const ElfSection* data = elf->section(".data");
    ASSERT_NE(data, nullptr);
    for (unsigned seed : {1u, 2u, 3u}) {
        const ResetRun run = runReset(*elf, callerPrimask, seed);
        EXPECT_EQ(run.storesWhileOpen, 0u)
            << "seed " << seed << ": first store with interrupts open at 0x" << std::hex
            << run.firstOpenStore;
        EXPECT_EQ(run.primaskAtMain & 1u, callerPrimask) << "seed " << seed;

        const std::size_t dataBytes = run.dataEnd - run.dataStart;
        ASSERT_EQ(data->bytes.size(), dataBytes);
        EXPECT_TRUE(std::equal(data->bytes.begin(), data->bytes.end(), run.dataAtMain.begin()))
            << "seed " << seed << ": initialised data differ at main";
        EXPECT_TRUE(std::all_of(run.dataAtMain.begin() + static_cast<long>(dataBytes),
                                run.dataAtMain.end(), [](std::uint8_t b) { return b == 0; }))
            << "seed " << seed << ": zero-initialised data not clear at main";
    }
}

INSTANTIATE_TEST_SUITE_P(CallerPrimask, ResetRoutine, ::testing::Values(0u, 1u));

} // namespace
