// The board's interface over its state (board_impl.h); each job lives in a file of its own.
#include "sim/board/board.h"

#include "sim/board/board_impl.h"

namespace panelsim {

Board::Board() : impl_(std::make_unique<Impl>(*this)) {}
// Defaulted here and not in the header because unique_ptr needs the complete Impl type to delete
// it.
Board::~Board() = default;

std::unique_ptr<Board> Board::fromElf(const std::string& elfPath, std::uint32_t ramSeed) {
    auto board = std::make_unique<Board>();
    // The seed has to be set before load, which fills the data regions from it; set afterwards, it
    // would not affect this image.
    board->setRamSeed(ramSeed);
    board->load(elfPath);
    return board;
}

void Board::load(const std::string& elfPath) {
    impl_->load(elfPath);
}

const SymbolTable& Board::symbols() const {
    return impl_->symbols;
}

void Board::runReset() {
    impl_->runReset();
}

void Board::setTickPeriod(std::uint32_t microseconds) {
    impl_->ticks.restart(microseconds, impl_->clock.cycles());
}

std::uint32_t Board::tickPeriod() const {
    return impl_->ticks.periodMicroseconds();
}

std::uint64_t Board::nextTickMicroseconds() const {
    // The division rounds down, so a tick due partway through a microsecond is reported at the
    // start of that microsecond.
    return impl_->ticks.nextCycles() / VirtualClock::kCyclesPerMicrosecond;
}

void Board::deliverDueTicks() {
    impl_->deliverDue();
}

void Board::dropOverdueTicks() {
    impl_->ticksDropped += impl_->ticks.mergeOverdue(impl_->clock.cycles());
}

void Board::advanceIdleTo(std::uint64_t microseconds) {
    impl_->advanceIdleTo(microseconds);
}

void Board::requestStop() {
    // Relaxed order is enough because the flag publishes no other data; a run only has to notice
    // it eventually.
    impl_->stopRequest.store(true, std::memory_order_relaxed);
}

bool Board::stopRequested() const {
    return impl_->stopRequest.load(std::memory_order_relaxed);
}

bool Board::runIdleTo(std::uint64_t microseconds) {
    return impl_->runIdleTo(microseconds);
}

void Board::setConsoleListener(ConsoleListener listener) {
    impl_->console = std::move(listener);
}

void Board::setBlockObserver(BlockObserver* observer) {
    impl_->observer = observer;
}

void Board::setInstructionLimit(std::uint64_t instructions) {
    impl_->instructionLimit = instructions;
    impl_->armRunaway();
}

void Board::setTraceServiceCalls(bool on) {
    impl_->traceServiceCalls = on;
}

void Board::setRamSeed(std::uint32_t seed) {
    impl_->ramSeed = seed;
}

void Board::onExecute(GuestAddress address, std::function<void()> callback) {
    impl_->onExecute(address, std::move(callback));
}

void Board::raiseTick() {
    impl_->raiseTick();
}

void Board::failStoreExclusive(std::uint64_t k) {
    // Turns the relative k into an absolute position in the running count: with 7 store-exclusives
    // done, k = 1 targets number 8. Zero can mean "off" because a real target is at least 1.
    impl_->failStoreExclusiveAt = k == 0 ? 0 : impl_->storeExclusives + k;
}

std::uint64_t Board::storeExclusives() const {
    return impl_->storeExclusives;
}

void Board::read(GuestAddress address, std::span<std::uint8_t> out) {
    impl_->memory->read(address, out);
}

void Board::write(GuestAddress address, std::span<const std::uint8_t> bytes) {
    impl_->memory->write(address, bytes);
}

std::uint32_t Board::call(GuestAddress entry, std::initializer_list<std::uint32_t> args) {
    // The span borrows the initializer list's array, which lives only as long as the caller's
    // expression, so it must not be kept after the call returns.
    return impl_->call(entry, std::span(args.begin(), args.size()), impl_->calleeAt(entry));
}

VirtualClock& Board::clock() {
    return impl_->clock;
}

void Board::trace(nlohmann::json event) {
    impl_->trace.write(std::move(event), impl_->clock.microseconds());
}

bool Board::tracing() const {
    return impl_->trace.enabled();
}

void Board::traceService(std::string_view name, std::span<const std::uint32_t> args,
                         std::uint32_t result, const std::string& why) {
    const std::uint64_t t = impl_->clock.microseconds();
    // Asked before the line is built, so an event the trace will not write costs no formatting.
    // The same t serves the test and the line, which keeps the two consistent.
    if (!impl_->trace.writes(t)) {
        return;
    }
    TraceLine line(impl_->trace, t);
    line.numbers("args", args).text("kind", "service").text("name", name).number("result", result);
    if (!why.empty()) {
        line.text("why", why);
    }
}

GuestAddress Board::serve(std::string name, ServiceHandler handler) {
    return impl_->serve(std::move(name), std::move(handler));
}

GuestAddress Board::serveLeaf(std::string name, ServiceHandler handler) {
    return impl_->serve(std::move(name), std::move(handler), true);
}

GuestAddress Board::allocate(std::size_t bytes, std::size_t alignment) {
    return impl_->served.allocate(bytes, alignment);
}

Trace& Board::tracer() {
    return impl_->trace;
}

std::uint64_t Board::instructions() const {
    return impl_->instructions;
}

std::uint64_t Board::ticksDelivered() const {
    return impl_->ticksDelivered;
}

int Board::callDepth() const {
    return static_cast<int>(impl_->frames.size());
}

bool Board::inTick() const {
    return impl_->inTick;
}

bool Board::deliverTickNow() {
    // Refuses outright and leaves nothing pending, unlike raiseTick, so a caller that gets false
    // has to ask again.
    if (impl_->inTick || impl_->masked()) {
        return false;
    }
    impl_->deliverTick(false);
    return true;
}

BoardStats Board::stats() const {
    const Impl& m = *impl_;
    BoardStats s;
    s.instructions = m.instructions;
    s.ticksDelivered = m.ticksDelivered;
    s.ticksDropped = m.ticksDropped;
    s.ticksDeferred = m.ticksDeferred;
    s.ticksMasked = m.ticksMasked;
    s.servedCalls = m.servedCalls;
    s.blockLinksMade = m.blockLinksMade;
    s.peakStackBytes = m.peakStackBytes();
    s.wallSeconds = m.wallSeconds;
    // Reads 0 until some guest time has been measured, which avoids dividing by zero. The rate
    // uses wallInstructions, a counter separate from the instructions total above, so dividing the
    // two reported figures need not give the same rate.
    s.instructionsPerWallSecond =
        m.wallSeconds > 0 ? static_cast<double>(m.wallInstructions) / m.wallSeconds : 0;
    s.guestCalls = m.callStats;
    s.servedCallCounts = m.servedCounts;
    return s;
}

const FaultReport* Board::lastFault() const {
    // The pointer leads into the board's own optional, so copy the report if it has to outlive the
    // board or a later change to that optional.
    return impl_->lastFault ? &*impl_->lastFault : nullptr;
}

void Board::flushTranslations() {
#ifdef uc_ctl_flush_tb
    board_detail::check(uc_ctl_flush_tb(impl_->uc), "translation flush");
#else
    // Before 2.1 the engine's macro of this name sends the translation-block flush.
    board_detail::check(uc_ctl_flush_tlb(impl_->uc), "translation flush");
#endif
}

std::uint32_t Board::reg(int index) const {
    // Negative values are refused before the cast to size_t below, which would turn them into huge
    // indexes.
    if (index < 0 || index >= static_cast<int>(board_detail::kCoreRegisters.size())) {
        throw std::out_of_range("register index " + std::to_string(index));
    }
    return impl_->reg(board_detail::kCoreRegisters[static_cast<std::size_t>(index)]);
}

std::uint32_t Board::xpsr() const {
    return impl_->reg(UC_ARM_REG_XPSR);
}

const std::vector<GuestMemory::Region>& Board::memoryRegions() const {
    return impl_->memory->regions();
}

DebugHooks& Board::debugHooks() {
    Impl& m = *impl_;
    if (!m.loaded) {
        throw std::logic_error("debugger hooks before an image is loaded");
    }
    // Built once; later calls return the same object. The callbacks hold a reference to Impl,
    // which stays valid because Impl sits on the heap and the board can be neither copied nor
    // assigned.
    if (!m.debug) {
        DebugHooks::BoardSide side;
        side.callDepth = [&m] { return static_cast<int>(m.frames.size()); };
        side.inTick = [&m] { return m.inTick; };
        side.ticksMasked = [&m] { return m.masked(); };
        // Keeps the first error only, so that one raised while the run is already stopping does
        // not hide the cause. The error is stored and the run stopped, instead of being thrown
        // from the callback.
        side.abortRun = [&m](std::exception_ptr error) {
            if (!m.pendingError) {
                m.pendingError = std::move(error);
            }
            m.stopRun();
        };
        // m.debug is read when the callback runs, not when it is made, because the hooks object
        // does not exist yet at this point. Switching off sets the pointer to null.
        side.watchBlocks = [&m](bool on) {
            m.debugBlocks = on ? m.debug.get() : nullptr;
            m.attention = true; // the hook's full path hands blocks to the debugger
        };
        side.instructions = &m.instructions;
        side.registerWritten = [&m] { m.checkThumb = true; };
        // The counter already includes the whole current block, so the count before pc is found by
        // taking the block's instructions off and adding back those ahead of pc. With a counter of
        // 1000, a block of 8 instructions and pc at its third, that is 1000 - 8 + 2 = 994. If pc
        // lies outside the block, or its code cannot be read, the plain counter is returned.
        side.instructionsBefore = [&m](GuestAddress pc) {
            if (pc < m.blockStart || pc >= m.blockStart + m.blockSize) {
                return m.instructions;
            }
            // The code is read from guest memory because Thumb instructions take 2 or 4 bytes, so
            // a byte offset alone does not give their number.
            std::vector<std::uint8_t> code(m.blockSize);
            if (uc_mem_read(m.uc, m.blockStart, code.data(), code.size()) != UC_ERR_OK) {
                return m.instructions;
            }
            const std::span<const std::uint8_t> all(code);
            return m.instructions - countThumbInstructions(all) +
                   countThumbInstructions(all.first(pc - m.blockStart));
        };
        side.resumeAt = [&m](GuestAddress pc) {
            // Refuses while another pause, a fault or an error is waiting, since overwriting the
            // pause would lose the earlier reason for stopping. It also refuses while XPSR holds
            // IT state, that is, partway through a conditional sequence. On false nothing has
            // changed and the run goes on.
            if (m.pause != Impl::Pause::None || m.pendingFault || m.pendingError ||
                (m.reg(UC_ARM_REG_XPSR) & board_detail::kItBits) != 0) {
                return false;
            }
            // The reason and the address are recorded before the engine is asked to stop, so they
            // are in place by the time the run ends.
            m.pause = Impl::Pause::Debugger;
            m.pausedAt = pc;
            uc_emu_stop(m.uc);
            return true;
        };
        m.debug =
            std::make_unique<DebugHooks>(m.uc, std::move(side), memory_map::kCodeBase, m.codeLimit);
    }
    return *m.debug;
}

} // namespace panelsim
