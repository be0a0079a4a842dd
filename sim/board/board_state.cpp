// The board's state as a stream: taken between guest calls, where no host frame holds any
// part of it.
#include <algorithm>
#include <cstring>

#include "sim/base/state_stream.h"
#include "sim/board/board_impl.h"

namespace panelsim {

namespace {

constexpr std::array<int, 22> kStateRegisters = {
    // The stack pointers and CONTROL first, so that SP lands on the right one.
    UC_ARM_REG_CONTROL, UC_ARM_REG_MSP,      UC_ARM_REG_PSP, UC_ARM_REG_R0,  UC_ARM_REG_R1,
    UC_ARM_REG_R2,      UC_ARM_REG_R3,       UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,
    UC_ARM_REG_R7,      UC_ARM_REG_R8,       UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,       UC_ARM_REG_LR,  UC_ARM_REG_PC,  UC_ARM_REG_XPSR,
    UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK};

constexpr std::uint32_t kPage = memory_map::kPageSize;

bool allZero(std::span<const std::uint8_t> page) {
    static const std::array<std::uint8_t, kPage> zeros{};
    return std::memcmp(page.data(), zeros.data(), page.size()) == 0;
}

void saveStats(StateWriter& out, const GuestCallStats& s) {
    out.u64(s.calls);
    out.u64(s.instructions);
    out.u64(s.maxInstructions);
}

GuestCallStats restoreStats(StateReader& in) {
    GuestCallStats s;
    s.calls = in.u64();
    s.instructions = in.u64();
    s.maxInstructions = in.u64();
    return s;
}

} // namespace

void Board::saveState(StateWriter& out) {
    Impl& m = *impl_;
    if (!m.frames.empty() || m.inTick) {
        throw StateError("the board's state can only be taken between guest calls");
    }
    out.tag("board");
    std::array<std::uint32_t, kStateRegisters.size()> regs{};
    m.readRegisters(kStateRegisters, regs);
    for (const std::uint32_t r : regs) {
        out.u32(r);
    }
    // Writable regions page by page; pages of zeros (most of platform memory) as a flag.
    // Kept from one state to the next: a fresh megabyte each time costs more in page faults
    // than the copy itself.
    thread_local std::vector<std::uint8_t> bytes;
    std::size_t regions = 0;
    for (const auto& r : m.memory->regions()) {
        regions += r.hostWritable ? 1 : 0;
    }
    out.count(regions);
    for (const auto& r : m.memory->regions()) {
        if (!r.hostWritable) {
            continue;
        }
        out.text(r.name);
        out.u32(r.start);
        out.u32(r.end);
        bytes.resize(r.end - r.start);
        board_detail::check(uc_mem_read(m.uc, r.start, bytes.data(), bytes.size()), "state read");
        for (std::size_t at = 0; at < bytes.size(); at += kPage) {
            const std::span<const std::uint8_t> page(bytes.data() + at, kPage);
            const bool zero = allZero(page);
            out.boolean(zero);
            if (!zero) {
                out.blob(page);
            }
        }
    }
    out.u64(m.clock.cycles());
    out.u32(m.ticks.periodMicroseconds());
    out.u64(m.ticks.nextCycles());
    out.u64(m.instructions);
    out.u64(m.ticksDelivered);
    out.u64(m.ticksDropped);
    out.u64(m.ticksDeferred);
    out.u64(m.servedCalls);
    out.u64(m.ticksMasked);
    out.boolean(m.tickRaised);
    out.boolean(m.monitorOpen);
    out.u64(m.storeExclusives);
    out.u64(m.failStoreExclusiveAt);
    out.u64(m.served.size());
    out.u32(m.served.nextAllocation());
    out.count(m.callStats.size());
    for (const auto& [name, stats] : m.callStats) {
        out.text(name);
        saveStats(out, stats);
    }
    out.count(m.servedCounts.size());
    for (const auto& [name, n] : m.servedCounts) {
        out.text(name);
        out.u64(n);
    }
    m.trace.save(out);
    ItmUnit::transfer(out, m.itm);
    Semihosting::transfer(out, m.semihosting);
}

void Board::restoreState(StateReader& in) {
    Impl& m = *impl_;
    if (!m.frames.empty() || m.inTick) {
        throw StateError("a state can only be restored between guest calls");
    }
    in.tag("board");
    std::array<std::uint32_t, kStateRegisters.size()> regs{};
    for (std::uint32_t& r : regs) {
        r = in.u32();
    }
    const std::size_t regions = in.count();
    std::vector<std::uint8_t> page(kPage);
    for (std::size_t i = 0; i < regions; ++i) {
        const std::string name = in.text();
        const GuestAddress start = in.u32();
        const GuestAddress end = in.u32();
        const auto* region = m.memory->find(start, 1);
        if (region == nullptr || !region->hostWritable || region->name != name ||
            region->start != start || region->end != end) {
            throw StateError("the state's memory region '" + name +
                             "' is not this board's (another image?)");
        }
        for (GuestAddress a = start; a < end; a += kPage) {
            if (in.boolean()) {
                std::fill(page.begin(), page.end(), 0);
            } else {
                in.blobInto(page);
            }
            board_detail::check(uc_mem_write(m.uc, a, page.data(), kPage), "state write");
        }
    }
    m.clock.restoreCycles(in.u64());
    const std::uint32_t period = in.u32();
    m.ticks.set(period, in.u64());
    m.instructions = in.u64();
    m.ticksDelivered = in.u64();
    m.ticksDropped = in.u64();
    m.ticksDeferred = in.u64();
    m.servedCalls = in.u64();
    m.ticksMasked = in.u64();
    m.tickRaised = in.boolean();
    m.monitorOpen = in.boolean();
    m.storeExclusives = in.u64();
    m.failStoreExclusiveAt = in.u64();
    if (in.u64() != m.served.size()) {
        throw StateError("the state was taken with other served entries");
    }
    m.served.setNextAllocation(in.u32());
    m.callStats.clear();
    for (std::size_t n = in.count(); n > 0; --n) {
        std::string name = in.text();
        m.callStats[std::move(name)] = restoreStats(in);
    }
    // The callee cache points into callStats: it is worked out again.
    m.callees.clear();
    m.servedCounts.clear();
    for (std::size_t n = in.count(); n > 0; --n) {
        std::string name = in.text();
        m.servedCounts[std::move(name)] = in.u64();
    }
    m.trace.restore(in);
    ItmUnit::transfer(in, m.itm);
    Semihosting::transfer(in, m.semihosting);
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

} // namespace panelsim
