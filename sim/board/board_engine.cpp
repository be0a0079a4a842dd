// The engine: a Cortex-M3 opened in Thumb mode, the platform's fixed regions mapped.
#include <algorithm>
#include <stdexcept>

#include "sim/board/board_impl.h"

namespace panelsim {

namespace mm = memory_map;
using namespace board_detail;

namespace {

constexpr std::uint16_t kThumbUdf = 0xDE00;
constexpr std::uint16_t kThumbBxLr = 0x4770;
constexpr std::uint8_t kStackFill = 0xC5;
// Platform memory in eight parts, each an engine region of its own (StoreGuard).
constexpr std::uint32_t kGuardedPart = 32 * mm::kPageSize;

// Low byte first, as the guest fetches halfwords: four bytes come out as 00 DE 00 DE.
std::vector<std::uint8_t> undefinedInstructions(std::size_t bytes) {
    std::vector<std::uint8_t> udf(bytes);
    for (std::size_t i = 0; i + 1 < udf.size(); i += 2) {
        udf[i] = static_cast<std::uint8_t>(kThumbUdf);
        udf[i + 1] = static_cast<std::uint8_t>(kThumbUdf >> 8);
    }
    return udf;
}

} // namespace

// GCC says it builds with AddressSanitizer by __SANITIZE_ADDRESS__, clang (14) by
// __has_feature only.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PANEL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PANEL_ADDRESS_SANITIZER)
// The engine (2.1.1) leaves one small block of its own unfreed when it is closed; LeakSanitizer
// would fail every program that opens it. Leaks of ours are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libunicorn.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

void board_detail::check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
    }
}

Board::Impl::Impl(Board& board) : self(board) {
    uc_engine* opened = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &opened),
          "unicorn open");
    engine.reset(opened);
    uc = opened;
    memory.emplace(uc);
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "unicorn cpu model");
    // Guarded before any code runs (see StoreGuard), so that a state kept in memory knows
    // which parts of it the guest may have written.
    memory->map("platform", mm::kPlatformBase, mm::kPlatformEnd, UC_PROT_READ | UC_PROT_WRITE, true,
                true, kGuardedPart);
    platformGuard.emplace(uc, mm::kPlatformBase, mm::kPlatformEnd, kGuardedPart,
                          UC_PROT_READ | UC_PROT_WRITE);
    platformGuard->close();
    // The served range holds undefined instructions until entries are served, so a jump
    // there is a fault.
    // In host memory, so that serving an entry puts its bytes there directly.
    memory->map("served code", mm::kServedBase, mm::kServedEnd, UC_PROT_READ | UC_PROT_EXEC, false,
                true);
    {
        std::vector<std::uint8_t> udf = undefinedInstructions(mm::kServedEnd - mm::kServedBase);
        // The return trampoline's code hook sends a call's return on before it runs; only the
        // next tick of a batch of idle ticks goes through it, to the handler (nextIdleTick).
        udf[0] = static_cast<std::uint8_t>(kThumbBxLr);
        udf[1] = static_cast<std::uint8_t>(kThumbBxLr >> 8);
        memory->patch(mm::kServedBase, udf);
    }
    memory->map("run exit", mm::kRunExit, mm::kRunExitEnd,
                UC_PROT_READ | UC_PROT_WRITE | UC_PROT_EXEC, false);
    {
        const std::vector<std::uint8_t> udf = undefinedInstructions(mm::kPageSize);
        check(uc_mem_write(uc, mm::kRunExit, udf.data(), udf.size()), "run exit");
        check(uc_mem_protect(uc, mm::kRunExit, mm::kPageSize, UC_PROT_READ | UC_PROT_EXEC),
              "run exit");
    }
    // Filled so that the deepest use of the stack shows.
    memory->map("platform stack", mm::kPlatformStackBase, mm::kPlatformStackEnd,
                UC_PROT_READ | UC_PROT_WRITE, true);
    {
        const std::vector<std::uint8_t> fill(mm::kPlatformStackEnd - mm::kPlatformStackBase,
                                             kStackFill);
        memory->write(mm::kPlatformStackBase, fill);
    }
    check(uc_context_alloc(uc, &powerUpState), "unicorn context");
    check(uc_context_save(uc, powerUpState), "unicorn context save");
    installHooks();
    mapTraceUnits();
}

Board::Impl::~Impl() {
    // The engine member is closed after this body has run, so the contexts are freed while the
    // engine is still open.
    uc_context_free(powerUpState);
    for (uc_context* c : contexts) {
        uc_context_free(c);
    }
}

// The callbacks get this object back through their user pointer, so it must stay at one address. A
// begin above end (1, 0) hooks the whole address space.
void Board::Impl::addHook(int type, void* callback, std::uint64_t begin, std::uint64_t end) {
    uc_hook handle = 0;
    check(uc_hook_add(uc, &handle, type, callback, this, begin, end), "unicorn hook");
}

// The stack grows down, so the lowest byte that lost its fill marks the deepest write: in a
// 4096-byte stack first changed at offset 3840, the peak is 256. An untouched stack gives 0, as
// does a failed read.
std::uint32_t Board::Impl::peakStackBytes() const {
    std::vector<std::uint8_t> stack(mm::kPlatformStackEnd - mm::kPlatformStackBase);
    if (uc_mem_read(uc, mm::kPlatformStackBase, stack.data(), stack.size()) != UC_ERR_OK) {
        return 0;
    }
    const auto used =
        std::find_if(stack.begin(), stack.end(), [](std::uint8_t b) { return b != kStackFill; });
    return static_cast<std::uint32_t>(stack.end() - used);
}

} // namespace panelsim
