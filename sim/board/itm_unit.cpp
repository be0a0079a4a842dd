#include "sim/board/itm_unit.h"

#include <array>

namespace panelsim {

namespace {

constexpr std::uint32_t kItmEnable = 1u << 0;           // TCR.ITMENA
constexpr std::uint32_t kTraceControlBits = 0x007F031F; // ITMENA..SWOENA, TSPrescale, the bus id
constexpr std::uint32_t kPrivilegeBits = 0xF;
constexpr std::uint32_t kTraceOn = 1u << 24; // DEMCR.TRCENA
constexpr std::uint32_t kMonitorControlBits = 0x010F07F1;
constexpr std::uint32_t kDebuggerOn = 1u << 0; // DHCSR.C_DEBUGEN: panelsim serves semihosting
constexpr std::uint32_t kStimulusEnd = 4 * ItmUnit::kPorts;

// The identification registers from 0xFD0 on, as the core's unit reads them.
constexpr std::array<std::uint32_t, 12> kIdentification = {0x04, 0x00, 0x00, 0x00, 0x01, 0xB0,
                                                           0x1B, 0x00, 0x0D, 0xE0, 0x05, 0xB1};
constexpr std::uint32_t kIdentificationStart = 0xFD0;

std::uint32_t lane(std::uint32_t word, std::uint32_t offset, unsigned size) {
    const unsigned shift = 8 * (offset & 3u);
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    return (word >> shift) & mask;
}

// A narrow write merged into the word it lands in.
std::uint32_t merged(std::uint32_t word, std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (size >= 4) {
        return value;
    }
    const unsigned shift = 8 * (offset & 3u);
    const std::uint32_t mask = ((1u << (8 * size)) - 1) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

} // namespace

void ItmUnit::powerOn() {
    traceEnable_ = 0xFFFFFFFF;
    tracePrivilege_ = 0;
    traceControl_ = kItmEnable;
    monitorControl_ = kTraceOn;
    locked_ = true;
    lockedWriteSeen_ = false;
    lockedWriteNoted_ = false;
}

bool ItmUnit::enabled() const {
    return (monitorControl_ & kTraceOn) != 0 && (traceControl_ & kItmEnable) != 0;
}

std::uint32_t ItmUnit::read(std::uint32_t offset, unsigned size) const {
    std::uint32_t word = 0;
    const std::uint32_t at = offset & ~3u;
    if (at < kStimulusEnd) {
        word = enabled() ? 1u : 0u; // FIFOREADY: the port takes a write at once
    } else if (at == kTraceEnable) {
        word = traceEnable_;
    } else if (at == kTracePrivilege) {
        word = tracePrivilege_;
    } else if (at == kTraceControl) {
        word = traceControl_;
    } else if (at == kLockStatus) {
        word = locked_ ? 3u : 1u; // a lock is there; whether it is shut
    } else if (at >= kIdentificationStart) {
        word = kIdentification[(at - kIdentificationStart) / 4];
    }
    return lane(word, offset, size);
}

std::optional<StimulusWrite> ItmUnit::write(std::uint32_t offset, unsigned size,
                                            std::uint32_t value, bool privileged) {
    const std::uint32_t at = offset & ~3u;
    if (at < kStimulusEnd) {
        const unsigned port = at / 4;
        const bool privilegedOnly = (tracePrivilege_ >> (port / 8) & 1u) != 0;
        if (!enabled() || (traceEnable_ >> port & 1u) == 0 || (!privileged && privilegedOnly)) {
            return std::nullopt;
        }
        return StimulusWrite{port, size, value};
    }
    if (at == kLockAccess) {
        locked_ = merged(0, offset, size, value) != kUnlockKey;
        return std::nullopt;
    }
    if (at != kTraceEnable && at != kTracePrivilege && at != kTraceControl) {
        return std::nullopt; // read-only, integration and reserved registers
    }
    if (!privileged) {
        return std::nullopt;
    }
    if (locked_) {
        lockedWriteSeen_ = true;
        return std::nullopt;
    }
    if (at == kTraceEnable) {
        if ((traceControl_ & kItmEnable) != 0) {
            traceEnable_ = merged(traceEnable_, offset, size, value);
        }
    } else if (at == kTracePrivilege) {
        tracePrivilege_ = merged(tracePrivilege_, offset, size, value) & kPrivilegeBits;
    } else {
        traceControl_ = merged(traceControl_, offset, size, value) & kTraceControlBits;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ItmUnit::readControl(std::uint32_t offset, unsigned size) const {
    switch (offset & ~3u) {
    case kHaltingControl:
        return lane(kDebuggerOn, offset, size);
    case kMonitorControl:
        return lane(monitorControl_, offset, size);
    default:
        return std::nullopt;
    }
}

bool ItmUnit::writeControl(std::uint32_t offset, unsigned size, std::uint32_t value) {
    switch (offset & ~3u) {
    case kHaltingControl:
        return true; // only a debugger's writes, with its key, change it
    case kMonitorControl:
        monitorControl_ = merged(monitorControl_, offset, size, value) & kMonitorControlBits;
        return true;
    default:
        return false;
    }
}

bool ItmUnit::takeLockedWriteNote() {
    if (!lockedWriteSeen_ || lockedWriteNoted_) {
        return false;
    }
    lockedWriteNoted_ = true;
    return true;
}

} // namespace panelsim
