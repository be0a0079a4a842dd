// The core's trace unit, port 0, as the image's debug console: bytes a debug probe (or
// panelsim, which plays one) shows as text. A write is taken only while the probe has the unit
// and the port on; without one it is dropped at once, so an image that logs runs the same on
// a panel with nothing attached.
#pragma once

#include <cstdint>

namespace platform {

// The unit's registers from its base (0xE0000000) to its control register.
struct TraceUnit {
    volatile uint32_t port[32]; // stimulus ports: a write sends, a read's bit 0 says "ready"
    uint32_t reserved0[864];
    volatile uint32_t traceEnable; // a bit per port
    uint32_t reserved1[15];
    volatile uint32_t tracePrivilege;
    uint32_t reserved2[15];
    volatile uint32_t traceControl; // bit 0: the unit is on
};

// The unit: 0xE0000000 on the panel; on the host, the record tests set (none: the port is off).
TraceUnit* traceUnit();

// Whether port 0 takes writes now.
bool tracePortOn();
// Sends one byte on port 0, waiting for the port to be ready; nothing when it is off.
void tracePortPut(char c);

} // namespace platform
