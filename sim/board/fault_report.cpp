/*
 * Turns a filled-in fault record into its three outward forms: multi-line console text, a JSON
 * object for the trace, and the one-line message of the exception that carries the record up to
 * the caller. All three take their wording for the fault kind from one switch, so they agree.
 * Nothing is looked up here: symbols, source place and registers must already be in the report
 * when it is formatted or wrapped.
 */
#include "sim/board/fault_report.h"

#include <cstdio>
#include <sstream>

namespace panelsim {

const char* faultKindName(FaultKind kind) {
    switch (kind) {
    case FaultKind::UnmappedRead:
        return "unmapped read";
    case FaultKind::UnmappedWrite:
        return "unmapped write";
    case FaultKind::UnmappedFetch:
        return "unmapped fetch";
    case FaultKind::WriteProtected:
        return "write to read-only memory";
    case FaultKind::FetchProtected:
        return "execution of non-code memory";
    case FaultKind::UndefinedInstruction:
        return "undefined instruction";
    case FaultKind::InvalidState:
        return "branch without the Thumb bit";
    case FaultKind::FaultHandler:
        return "fault handler reached";
    case FaultKind::Runaway:
        return "runaway guest call";
    case FaultKind::CallingConvention:
        return "calling convention broken";
    case FaultKind::BadServiceArgument:
        return "bad service argument";
    case FaultKind::NestedTooDeep:
        return "guest calls nested too deep";
    case FaultKind::Exception:
        return "exception raised";
    case FaultKind::Other:
        break;
    }
    // Reached for Other and for a value outside the enumeration. The switch has no default label,
    // so a compiler that checks enum switches can point out a newly added kind.
    return "guest stopped";
}

std::string FaultReport::text() const {
    std::ostringstream out;
    out << "guest fault: " << faultKindName(kind) << ": " << message << '\n';
    // The source place is joined with its comma only when known, so an image without line data
    // prints just the symbol in the parentheses.
    out << "  pc " << hex32(pc) << " (" << pcSymbol << (pcSource.empty() ? "" : ", " + pcSource)
        << "), at " << timeMicroseconds << " us, after " << instructions << " instructions\n";
    // The order must match the index order of registers, because the loop pairs the two by
    // position.
    static constexpr const char* kNames[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                               "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    for (int i = 0; i < 16; ++i) {
        // Four registers to a row: i = 4 starts a row with the wider indent and i = 7 ends it, so
        // the 16 values fill four complete rows and no newline is owed after the loop.
        out << (i % 4 == 0 ? "  " : " ") << kNames[i] << ' ' << hex32(registers[i]);
        if (i % 4 == 3) {
            out << '\n';
        }
    }
    out << "  xpsr " << hex32(xpsr) << ", lr points to " << lrSymbol << '\n';
    if (!callStack.empty()) {
        out << "  guest calls:";
        for (const auto& c : callStack) {
            out << ' ' << c;
        }
        out << '\n';
    }
    if (!lastServiceCalls.empty()) {
        out << "  last service calls (oldest first):\n";
        for (const auto& c : lastServiceCalls) {
            out << "    " << c.dump() << '\n';
        }
    }
    return out.str();
}

nlohmann::json FaultReport::toJson() const {
    // Addresses and registers go in as plain numbers, unlike in the console text: a pc of 0x1A is
    // 26 here and 0x0000001A there.
    nlohmann::json record = {{"kind", "fault"},
                             {"fault", faultKindName(kind)},
                             {"message", message},
                             {"pc", pc},
                             {"pc_symbol", pcSymbol},
                             {"lr_symbol", lrSymbol},
                             {"access", accessAddress},
                             {"registers", registers},
                             {"xpsr", xpsr},
                             {"t_us", timeMicroseconds},
                             {"instructions", instructions},
                             {"calls", callStack},
                             {"last_service_calls", lastServiceCalls}};
    record["pc_source"] = pcSource;
    return record;
}

// The base class is initialised before report_, so the message is built from the report while it
// is still whole; only then is it moved into the member.
GuestCrash::GuestCrash(FaultReport report)
    : std::runtime_error(std::string(faultKindName(report.kind)) + ": " + report.message + " at " +
                         report.pcSymbol),
      report_(std::move(report)) {}

} // namespace panelsim
