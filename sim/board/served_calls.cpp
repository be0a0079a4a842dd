// Served entries: their trampolines in the served range, and the code hook that runs a
// service's handler when the guest reaches one.
#include "sim/board/board_impl.h"

namespace panelsim {

namespace mm = memory_map;
using namespace board_detail;

namespace {

constexpr std::uint16_t kThumbBxLr = 0x4770;
constexpr std::array<int, 5> kServiceRegisters = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                                  UC_ARM_REG_R3, UC_ARM_REG_SP};

} // namespace

GuestAddress Board::Impl::serve(std::string name, ServiceHandler handler, bool leaf) {
    const GuestAddress address = served.add(std::move(name), std::move(handler), leaf);
    // Straight into the range's memory (a write through the engine, with the protection
    // lifted around it, cost tens of microseconds an entry).
    const std::array<std::uint8_t, 2> bxLr{static_cast<std::uint8_t>(kThumbBxLr),
                                           static_cast<std::uint8_t>(kThumbBxLr >> 8)};
    memory->patch(address, bxLr);
    return address | 1u;
}

void Board::Impl::servedEntryReached(GuestAddress address) {
    if (pendingFault || pendingError) {
        stopRun();
        return;
    }
    if (resumedService == address) {
        resumedService.reset(); // served already: its bx lr returns
        return;
    }
    if (address == mm::kReturnTrampoline) {
        if (idleBatch && frames.size() == 1) {
            nextIdleTick();
        } else {
            setReg(UC_ARM_REG_PC, mm::kRunExit);
        }
        return;
    }
    const ServedEntries::Entry* entry = served.find(address);
    if (entry == nullptr) {
        fault(makeReport(FaultKind::UndefinedInstruction, "jump into the served range at " +
                                                              hex32(address) +
                                                              ", where no service is"));
        return;
    }
    if (entry->leaf) {
        // Nothing of it enters the engine: it runs here, and the run goes on with its bx lr
        // (a stop and a start cost more than most services). A tick that fell due during its
        // wait is taken at the next block, as after a paused service.
        runService(address);
        return;
    }
    pause = Pause::Service;
    pausedAt = address;
    uc_emu_stop(uc);
}

void Board::Impl::runService(GuestAddress address) {
    ServedEntries::Entry* s = served.find(address);
    std::array<std::uint32_t, 5> in{}; // r0-r3, sp
    readRegisters(kServiceRegisters, in);
    ServiceCall call{self, {in[0], in[1], in[2], in[3]}, in[4]};
    ++servedCalls;
    ++servedCounts[s->name];
    trace.rememberServiceCall(s->name, call.r, clock.microseconds());
    std::uint32_t result = 0;
    struct Observed {
        BlockObserver* observer;
        ~Observed() {
            if (observer != nullptr) {
                observer->serviceEnded();
            }
        }
    };
    if (observer != nullptr) {
        observer->serviceBegan(address, s->name);
    }
    try {
        const Observed observed{observer};
        result = s->handler(call);
    } catch (const GuestCrash&) {
        failWith(std::current_exception());
        return;
    } catch (const GuestFault& e) {
        fault(makeReport(FaultKind::BadServiceArgument, "service " + s->name + ": " + e.what()));
        return;
    } catch (...) {
        failWith(std::current_exception());
        return;
    }
    setReg(UC_ARM_REG_R0, result);
    if (traceServiceCalls && trace.enabled()) {
        trace.write({{"kind", "service"}, {"name", s->name}, {"r", call.r}, {"result", result}},
                    clock.microseconds());
    }
}

} // namespace panelsim
