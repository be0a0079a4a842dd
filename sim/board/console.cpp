// The image's debug console on the board: semihosting calls, which stop the run at their
// bkpt for the host to answer, and the trace unit's registers, served through the engine's
// memory-mapped callbacks (only an access there costs anything).
#include "sim/board/board_impl.h"

namespace panelsim {

namespace mm = memory_map;
using namespace board_detail;

namespace {

// The low nine bits of xPSR hold the number of the exception being handled; zero means thread
// mode.
constexpr std::uint32_t kExceptionNumber = 0x1FF;
constexpr std::uint32_t kUnprivileged = 1u << 0; // CONTROL.nPRIV

} // namespace

// The engine's callbacks for the two pages.
struct Board::Impl::TraceUnitHooks {
    // The engine calls plain functions, so each callback recovers the board from the user pointer,
    // which mapTraceUnits sets to this. Offsets count from the start of the mapped page, not from
    // address zero, and values are cut to 32 bits.
    static std::uint64_t itmRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        return static_cast<const Impl*>(user)->itmRead(static_cast<std::uint32_t>(offset), size);
    }
    static void itmWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                         void* user) {
        static_cast<Impl*>(user)->itmWrite(static_cast<std::uint32_t>(offset), size,
                                           static_cast<std::uint32_t>(value));
    }
    static std::uint64_t controlRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        return static_cast<Impl*>(user)->controlRead(static_cast<std::uint32_t>(offset), size);
    }
    static void controlWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                             void* user) {
        static_cast<Impl*>(user)->controlWrite(static_cast<std::uint32_t>(offset), size,
                                               static_cast<std::uint32_t>(value));
    }
};

// Both pages pass this to the engine as user data, so the board must stay at the same address for
// as long as the engine can run. Either mapping failing throws through check.
void Board::Impl::mapTraceUnits() {
    check(uc_mmio_map(uc, ItmUnit::kBase, ItmUnit::kPageBytes, &TraceUnitHooks::itmRead, this,
                      &TraceUnitHooks::itmWrite, this),
          "trace unit");
    check(uc_mmio_map(uc, ItmUnit::kControlPage, ItmUnit::kPageBytes, &TraceUnitHooks::controlRead,
                      this, &TraceUnitHooks::controlWrite, this),
          "system control space");
    itm.powerOn();
}

std::uint64_t Board::Impl::itmRead(std::uint32_t offset, unsigned size) const {
    return itm.read(offset, size);
}

// Works out the privilege of the access, lets the unit decide what the write means, then hands a
// resulting stimulus write to the console listener at once, from inside the running block.
void Board::Impl::itmWrite(std::uint32_t offset, unsigned size, std::uint32_t value) {
    // Privileged: handler mode, or thread mode without CONTROL.nPRIV.
    const bool privileged = (reg(UC_ARM_REG_XPSR) & kExceptionNumber) != 0 ||
                            (reg(UC_ARM_REG_CONTROL) & kUnprivileged) == 0;
    const std::optional<StimulusWrite> w = itm.write(offset, size, value, privileged);
    // The note is asked for before tracing is looked at, so it is taken even when no trace is
    // being written.
    if (itm.takeLockedWriteNote() && trace.enabled()) {
        trace.write({{"kind", "resident"},
                     {"what", "trace unit: a control register written while locked was left as "
                              "it was (write 0xC5ACCE55 to its lock access register first)"}},
                    clock.microseconds());
    }
    if (!w || !console) {
        return;
    }
    // The value is unpacked lowest byte first, as the guest would store it: a two-byte write of
    // 0x4241 gives "AB". The bound on the array keeps the shift at 24 or less.
    std::array<char, 4> bytes{};
    for (unsigned i = 0; i < w->size && i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(w->value >> (8 * i));
    }
    ConsoleOutput out;
    out.source = ConsoleOutput::Source::Itm;
    out.channel = w->port;
    // This view points into the local array, so a listener that wants the bytes after it returns
    // must copy them.
    out.bytes = std::string_view(bytes.data(), std::min<std::size_t>(w->size, bytes.size()));
    out.size = w->size;
    out.value = w->value;
    out.microseconds = clock.microseconds();
    console(out);
}

std::uint64_t Board::Impl::controlRead(std::uint32_t offset, unsigned size) {
    if (const std::optional<std::uint32_t> v = itm.readControl(offset, size)) {
        return *v;
    }
    // The engine has no way to fail the access itself: the run stops with the report at the
    // end of this block.
    fault(makeReport(FaultKind::UnmappedRead,
                     "read of " + std::to_string(size) + " bytes at " +
                         hex32(ItmUnit::kControlPage + offset) +
                         " in the system control space, where panelsim models only DHCSR and "
                         "DEMCR (by an instruction in " +
                         describe(blockStart) + ".." +
                         describe(blockStart + (blockSize > 2 ? blockSize - 2 : 0)) + ")",
                     ItmUnit::kControlPage + offset));
    // The rest of the block may still use this value before the run stops.
    return 0;
}

// A write the unit accepts ends here; any other becomes a fault, reported by block as in
// controlRead.
void Board::Impl::controlWrite(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (itm.writeControl(offset, size, value)) {
        return;
    }
    fault(makeReport(FaultKind::UnmappedWrite,
                     "write of " + std::to_string(size) + " bytes at " +
                         hex32(ItmUnit::kControlPage + offset) +
                         " in the system control space, where panelsim models only DHCSR and "
                         "DEMCR (by an instruction in " +
                         describe(blockStart) + ".." +
                         describe(blockStart + (blockSize > 2 ? blockSize - 2 : 0)) + ")",
                     ItmUnit::kControlPage + offset));
}

// Takes the operation from r0 and its argument from r1, and puts the answer in r0. Each failing
// path records a fault or host error and returns before r0 is written, so the guest's registers
// stay as they were at the call.
void Board::Impl::serveSemihosting(GuestAddress at) {
    const std::uint32_t operation = reg(UC_ARM_REG_R0);
    const std::uint32_t argument = reg(UC_ARM_REG_R1);
    // The run stopped at the bkpt and left the PC at its exit: a report names the bkpt.
    const auto failed = [&](FaultKind kind, std::string message) {
        FaultReport r = makeReport(kind, std::move(message));
        r.pc = at;
        r.registers[15] = at;
        r.pcSymbol = describe(at);
        fault(std::move(r));
    };
    // Checked before the operation is served, so a refused call has produced no output and had no
    // other effect.
    if ((reg(UC_ARM_REG_XPSR) & kItBits) != 0) {
        failed(FaultKind::Exception, "semihosting call inside an IT block");
        return;
    }
    // Handed to serve as its way to the console. Empty output is dropped, and so is all output
    // while no listener is set.
    const auto output = [&](std::uint32_t handle, std::string_view bytes) {
        if (!console || bytes.empty()) {
            return;
        }
        ConsoleOutput out;
        out.source = ConsoleOutput::Source::Semihosting;
        out.channel = handle;
        out.bytes = bytes;
        out.microseconds = clock.microseconds();
        console(out);
    };
    Semihosting::Result result;
    try {
        result = semihosting.serve(self, operation, argument, output);
    } catch (const GuestFault& e) {
        failed(FaultKind::BadServiceArgument,
               "semihosting " + Semihosting::operationName(operation) + ": " + e.what());
        return;
    } catch (const SemihostingStop& e) {
        failed(FaultKind::Exception, e.what());
        return;
    } catch (...) {
        // Any other exception is the host's own, so it is kept as it is through failWith instead
        // of being turned into a guest fault.
        failWith(std::current_exception());
        return;
    }
    setReg(UC_ARM_REG_R0, result.r0);
    // Operations 0x03 to 0x05 are the console and file writes. When they succeed they are left out
    // of the trace; a refused one is recorded with its reason, as is every other operation served.
    const bool write = operation >= 0x03 && operation <= 0x05 && result.refusal.empty();
    if (!write && trace.enabled()) {
        nlohmann::json record{{"kind", "semihosting"},
                              {"operation", result.operation},
                              {"argument", argument},
                              {"result", result.r0}};
        if (!result.refusal.empty()) {
            record["why"] = result.refusal;
        }
        trace.write(std::move(record), clock.microseconds());
    }
}

} // namespace panelsim
