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

} // namespace platform
