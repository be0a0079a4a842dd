#include "platform/service_table.h"

#if defined(PANEL_HOST)
extern "C" {
const volatile platform::TableWord* g_pHostServiceTable = nullptr;
}
#endif

namespace platform {

const volatile TableWord* serviceTable() {
#if defined(PANEL_HOST)
    return g_pHostServiceTable;
#else
    // The platform may move its table between calls, so the pointer word is read each time.
    constexpr std::uintptr_t pointerAddress = 0x0000182C;
    return *reinterpret_cast<const volatile TableWord* const volatile*>(pointerAddress);
#endif
}

// A slot holds a function address of the same size as a table word; the copy keeps its bits.
static_assert(sizeof(TableWord) == sizeof(void (*)(void)), "table words hold function addresses");

void bindSlots(void* const* slots, std::size_t count, unsigned first) {
    for (std::size_t i = 0; i < count; ++i) {
        const TableWord word = serviceWord(first + static_cast<unsigned>(i));
        __builtin_memcpy(slots[i], &word, sizeof word); // one word store on the panel
    }
}

} // namespace platform
