// The board's state as a stream: taken between guest calls, where no host frame holds any
// part of it.
#include <algorithm>
#include <cstring>
#include <limits>

#include "sim/base/state_stream.h"
#include "sim/board/board_impl.h"

namespace panelsim {

namespace {

// Writes the board's state to a stream and puts it back: registers, writable memory, clock and
// ticks, counters, call figures and trace. The fields carry no labels of their own, so saveState
// and restoreState must go through them in the same order and change together. Code and served
// handlers are not in the stream; the restoring board must already have the same writable regions
// and as many served entries. What belongs to an interrupted run is not saved but cleared on
// restore.
constexpr std::array<int, 22> kStateRegisters = {
    // The stack pointers and CONTROL first, so that SP lands on the right one.
    UC_ARM_REG_CONTROL, UC_ARM_REG_MSP,      UC_ARM_REG_PSP, UC_ARM_REG_R0,  UC_ARM_REG_R1,
    UC_ARM_REG_R2,      UC_ARM_REG_R3,       UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,
    UC_ARM_REG_R7,      UC_ARM_REG_R8,       UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,       UC_ARM_REG_LR,  UC_ARM_REG_PC,  UC_ARM_REG_XPSR,
    UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK};

constexpr std::uint32_t kPage = memory_map::kPageSize;

// The page may be no longer than kPage, the length of the zeros it is compared with.
bool allZero(std::span<const std::uint8_t> page) {
    static const std::array<std::uint8_t, kPage> zeros{};
    return std::memcmp(page.data(), zeros.data(), page.size()) == 0;
}

// A clock no run reaches (the longest, 1e9 s, is 7.2e16 cycles), so that no sum of times in
// a restored run can overflow.
constexpr std::uint64_t kLatestCycles = std::uint64_t{1} << 62;
constexpr std::size_t kMaxName = 256; // of a guest entry or a served call

// A region's pages, read straight from the host's memory. A state kept in memory shares
// each page that holds the bytes the last kept state has for it, and with a guard on the
// region compares only the pages the guest or the host may have written since; a page is
// restored straight from the stream (or as zeros), so that no page can keep bytes of another.
void transferPages(StateWriter& s, GuestMemory& memory, const GuestMemory::Region& r,
                   KeptPages& kept, StoreGuard* guard, std::size_t& index) {
    const std::span<const std::uint8_t> bytes = GuestMemory::bytes(r);
    const KeptPages::Page& zeros = KeptPages::zeros();
    for (std::size_t at = 0; at < bytes.size(); at += kPage, ++index) {
        const std::span<const std::uint8_t> page = bytes.subspan(at, kPage);
        if (s.sharing()) {
            const GuestAddress address = r.start + static_cast<GuestAddress>(at);
            const bool hostWrote = memory.takeHostWritten(r, at / kPage);
            const bool unchanged =
                guard != nullptr && !hostWrote && !guard->mayHaveChanged(address);
            const KeptPages::Page* k = kept.find(index);
            if (unchanged && k == nullptr) {
                // Neither written by the host nor stored to since it was mapped: zeros, and
                // not even backed by host memory yet, which reading it would make it.
                k = &kept.keepZeros(index);
            } else if (!unchanged || k == nullptr) {
                k = &kept.keep(index, page);
            }
            const bool zero = *k == zeros;
            s.boolean(zero);
            if (!zero) {
                s.count(kPage);
                s.sharedBytes(*k);
            }
            continue;
        }
        const bool zero = allZero(page);
        s.boolean(zero);
        if (!zero) {
            s.bytes(page);
        }
    }
    if (s.sharing() && guard != nullptr) {
        guard->close();
    }
}

void transferPages(StateReader& s, GuestMemory& memory, const GuestMemory::Region& r, KeptPages&,
                   StoreGuard*, std::size_t&) {
    const std::span<std::uint8_t> bytes = GuestMemory::bytes(r);
    for (std::size_t at = 0; at < bytes.size(); at += kPage) {
        const std::span<std::uint8_t> page = bytes.subspan(at, kPage);
        const GuestAddress address = r.start + static_cast<GuestAddress>(at);
        if (s.boolean()) {
            // Most pages of a fresh board are zeros already, and not yet backed by the host:
            // left so.
            if (!allZero(page)) {
                std::fill(page.begin(), page.end(), 0);
                memory.noteHostWritten(address, kPage);
            }
        } else {
            const auto from = s.blobView(kPage);
            std::copy(from.begin(), from.end(), page.begin());
            memory.noteHostWritten(address, kPage);
        }
    }
}

} // namespace

// The engine holds the registers and memory, so those are read from it before they are
// written, and written to it once everything else has been read.
template <typename Stream>
void Board::transferState(Stream& s) {
    Impl& m = *impl_;
    if (!m.frames.empty() || m.inTick) {
        throw StateError("the board's state can only be taken or restored between guest calls");
    }
    constexpr bool kReading = Stream::kReading;
    s.tag("board");
    std::array<std::uint32_t, kStateRegisters.size()> regs{};
    if constexpr (!kReading) {
        m.readRegisters(kStateRegisters, regs);
    }
    for (std::size_t i = 0; i < regs.size(); ++i) {
        switch (kStateRegisters[i]) {
        case UC_ARM_REG_CONTROL:
            s.u32(regs[i], atMost(3u, "CONTROL register"));
            break;
        case UC_ARM_REG_PRIMASK:
        case UC_ARM_REG_FAULTMASK:
            s.u32(regs[i], atMost(1u, "interrupt mask register"));
            break;
        default:
            s.u32(regs[i]);
        }
    }
    // Writable regions page by page; pages of zeros (most of platform memory) as a flag.
    std::size_t regions = 0;
    for (const auto& r : m.memory->regions()) {
        regions += r.hostWritable ? 1 : 0;
    }
    std::size_t stated = regions;
    s.u64(stated, inRange(regions, regions, "number of memory regions"));
    std::size_t page = 0;
    for (const auto& r : m.memory->regions()) {
        if (!r.hostWritable) {
            continue;
        }
        std::string name = r.name;
        GuestAddress start = r.start;
        GuestAddress end = r.end;
        s.text(name, kMaxName);
        s.u32(start);
        s.u32(end);
        s.check(name == r.name && start == r.start && end == r.end,
                "a memory region that is not this board's (another image?)");
        // Platform memory, which the image seldom writes, is guarded; the small regions it
        // writes all the time are compared whole.
        StoreGuard* guard =
            r.start == memory_map::kPlatformBase && m.platformGuard ? &*m.platformGuard : nullptr;
        transferPages(s, *m.memory, r, m.keptPages, guard, page);
    }
    std::uint64_t cycles = m.clock.cycles();
    s.u64(cycles, atMost(kLatestCycles, "virtual time"));
    std::uint32_t period = m.ticks.periodMicroseconds();
    s.u32(period);
    s.check(period == 0 ||
                (period >= kMinTickPeriodMicroseconds && period <= kMaxTickPeriodMicroseconds),
            "an impossible tick period");
    // The next tick falls due within a period from now; one held by PRIMASK is at most a
    // period behind (ticks due meanwhile merge into it).
    const std::uint64_t periodCycles = std::uint64_t{period} * VirtualClock::kCyclesPerMicrosecond;
    std::uint64_t next = m.ticks.nextCycles();
    s.u64(next);
    s.check(period == 0 || (next <= cycles + periodCycles && next + 2 * periodCycles > cycles),
            "a next tick out of step with the clock");
    if constexpr (kReading) {
        m.clock.restoreCycles(cycles);
        m.ticks.set(period, next);
    }
    s.u64(m.instructions);
    s.u64(m.ticksDelivered);
    s.u64(m.ticksDropped);
    s.u64(m.ticksDeferred);
    s.u64(m.servedCalls);
    s.u64(m.ticksMasked);
    s.boolean(m.tickRaised);
    s.boolean(m.monitorOpen);
    s.u64(m.storeExclusives);
    s.u64(m.failStoreExclusiveAt);
    std::size_t served = m.served.size();
    s.u64(served, inRange(m.served.size(), m.served.size(), "number of served entries"));
    // Served entries are installed afresh before a state is restored: it may only have
    // allocated more since.
    GuestAddress allocated = m.served.nextAllocation();
    s.u32(allocated, inRange(kReading ? m.served.nextAllocation() : memory_map::kPlatformHeapBase,
                             memory_map::kPlatformEnd, "end of platform allocations"));
    if constexpr (kReading) {
        m.served.setNextAllocation(allocated);
    }
    s.entries(m.callStats, {std::numeric_limits<std::size_t>::max(), "guest call figures", 33},
              [&](auto& name, auto& stats) {
                  s.text(name, kMaxName);
                  s.u64(stats.calls);
                  s.u64(stats.instructions);
                  s.u64(stats.maxInstructions, atMost(stats.instructions, "longest guest call"));
              });
    s.entries(m.servedCounts, {std::numeric_limits<std::size_t>::max(), "served call counts", 17},
              [&](auto& name, auto& n) {
                  s.text(name, kMaxName);
                  s.u64(n);
              });
    s.part(m.trace);
    ItmUnit::transfer(s, m.itm);
    Semihosting::transfer(s, m.semihosting);
    if constexpr (kReading) {
        // Memory was written anew: the next state kept compares it whole.
        m.keptPages.clear();
        // The callee cache points into callStats: it is worked out again.
        m.callees.clear();
        m.writeRegisters(kStateRegisters, regs);
        m.lastFault.reset();
        m.pendingFault.reset();
        m.pendingError = nullptr;
        m.pause = Impl::Pause::None;
        m.resumedService.reset();
        m.tickTakenAt.reset();
        m.countedAt.reset();
        m.probeDoneAt.reset();
    }
}

void Board::saveState(StateWriter& out) {
    transferState(out);
}

void Board::restoreState(StateReader& in) {
    transferState(in);
}

} // namespace panelsim
