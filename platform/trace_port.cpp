#include "platform/trace_port.h"

#include <cstddef>

#if defined(PANEL_HOST)
extern "C" {
platform::TraceUnit* g_pHostTraceUnit = nullptr;
}
#endif

namespace platform {

static_assert(offsetof(TraceUnit, traceEnable) == 0xE00, "TER's offset");
static_assert(offsetof(TraceUnit, tracePrivilege) == 0xE40, "TPR's offset");
static_assert(offsetof(TraceUnit, traceControl) == 0xE80, "TCR's offset");

TraceUnit* traceUnit() {
#if defined(PANEL_HOST)
    return g_pHostTraceUnit;
#else
    constexpr std::uintptr_t base = 0xE0000000;
    return reinterpret_cast<TraceUnit*>(base);
#endif
}

bool tracePortOn() {
    TraceUnit* unit = traceUnit();
    return unit != nullptr && (unit->traceControl & 1u) != 0 && (unit->traceEnable & 1u) != 0;
}

void tracePortPut(char c) {
    if (!tracePortOn()) {
        return;
    }
    TraceUnit* unit = traceUnit();
    while ((unit->port[0] & 1u) == 0) {
        // the probe drains the port at its own pace
    }
    *reinterpret_cast<volatile uint8_t*>(&unit->port[0]) = static_cast<uint8_t>(c);
}

} // namespace platform
