// The core's instrumentation trace unit as the image sees it: 32 stimulus ports and their
// enable, privilege, control and lock registers, and the two debug registers of the system
// control space that gate it (DEMCR's trace enable) and tell whether a debugger is on (DHCSR).
// panelsim plays the trace probe: at power-on it sets the unit up as a probe's trace set-up
// does (trace enabled, the unit on, every port enabled); the image may change that, and what
// it writes is honoured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/board/guest.h"

namespace panelsim {

// One write the unit passed on: a stimulus port, the access size in bytes, its value.
struct StimulusWrite {
    unsigned port = 0;
    unsigned size = 4;
    std::uint32_t value = 0;
};

class ItmUnit {
  public:
    static constexpr GuestAddress kBase = 0xE0000000;        // the unit's page
    static constexpr GuestAddress kControlPage = 0xE000E000; // the system control space's
    static constexpr std::uint32_t kPageBytes = 0x1000;
    static constexpr std::uint32_t kPorts = 32;
    // Offsets in the unit's page.
    static constexpr std::uint32_t kTraceEnable = 0xE00;    // TER: a bit per port
    static constexpr std::uint32_t kTracePrivilege = 0xE40; // TPR: a bit per eight ports
    static constexpr std::uint32_t kTraceControl = 0xE80;   // TCR: bit 0 the unit's enable
    static constexpr std::uint32_t kLockAccess = 0xFB0;     // LAR: the key unlocks
    static constexpr std::uint32_t kLockStatus = 0xFB4;     // LSR
    static constexpr std::uint32_t kUnlockKey = 0xC5ACCE55;
    // Offsets in the system control space's page.
    static constexpr std::uint32_t kHaltingControl = 0xDF0; // DHCSR
    static constexpr std::uint32_t kMonitorControl = 0xDFC; // DEMCR: bit 24 enables trace

    // The registers as the probe leaves them at power-on.
    void powerOn();

    // An access of size 1, 2 or 4 at an offset in the unit's page. A stimulus write the unit
    // takes comes back to be passed on; one it drops (trace off, the unit or the port
    // disabled, an unprivileged write to a port kept for privileged code) gives none.
    std::uint32_t read(std::uint32_t offset, unsigned size) const;
    std::optional<StimulusWrite> write(std::uint32_t offset, unsigned size, std::uint32_t value,
                                       bool privileged);
    // The same in the system control space's page: none for a register panelsim does not
    // model (the caller faults).
    std::optional<std::uint32_t> readControl(std::uint32_t offset, unsigned size) const;
    bool writeControl(std::uint32_t offset, unsigned size, std::uint32_t value);

    // Set once the image has written a control register while the unit was locked (the
    // write is dropped, as the core drops it): a note for the trace, given once.
    bool takeLockedWriteNote();

    bool enabled() const;

    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self) {
        s.tag("itm");
        s.u32(self.traceEnable_);
        s.u32(self.tracePrivilege_);
        s.u32(self.traceControl_);
        s.u32(self.monitorControl_);
        s.boolean(self.locked_);
        s.boolean(self.lockedWriteSeen_);
        s.boolean(self.lockedWriteNoted_);
    }

  private:
    std::uint32_t traceEnable_ = 0;
    std::uint32_t tracePrivilege_ = 0;
    std::uint32_t traceControl_ = 0;
    std::uint32_t monitorControl_ = 0;
    bool locked_ = true;
    bool lockedWriteSeen_ = false;
    bool lockedWriteNoted_ = false;
};

} // namespace panelsim
