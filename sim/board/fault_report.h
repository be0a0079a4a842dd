// What stopped a guest run: the fault, where, the registers and the last service calls.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/guest.h"

namespace panelsim {

enum class FaultKind {
    UnmappedRead,
    UnmappedWrite,
    UnmappedFetch,
    WriteProtected, // a store to code or served memory
    FetchProtected, // execution of platform memory or data
    UndefinedInstruction,
    InvalidState,       // a branch to an address without the Thumb bit
    FaultHandler,       // the PC reached NmiSR, FaultISR or IntDefaultHandler
    Runaway,            // a guest call that did not return within the instruction limit
    CallingConvention,  // a guest call that returned with SP or r4-r11 changed
    BadServiceArgument, // a service was handed guest memory it cannot use
    NestedTooDeep,      // guest calls made from services nested without end
    Exception,          // svc, bkpt or another exception the platform does not take
    Other,
};

const char* faultKindName(FaultKind kind);

struct FaultReport {
    FaultKind kind = FaultKind::Other;
    std::string message; // one line: what happened
    GuestAddress pc = 0;
    std::string pcSymbol;                      // "FaultISR", "main+0x1a"
    std::string pcSource;                      // "startup/main.cpp:12", "" without lines
    std::string lrSymbol;                      // where the return address points
    GuestAddress accessAddress = 0;            // for memory faults
    std::array<std::uint32_t, 16> registers{}; // r0-r12, sp, lr, pc
    std::uint32_t xpsr = 0;
    std::uint64_t timeMicroseconds = 0;
    std::uint64_t instructions = 0;
    std::vector<std::string> callStack;           // guest calls in progress, outermost first
    std::vector<nlohmann::json> lastServiceCalls; // oldest first

    // Several lines for a console.
    std::string text() const;
    nlohmann::json toJson() const;
};

// Thrown out of Guest::call / Board::runReset / tick delivery when the guest faulted.
// The app reports it and exits with status 3.
class GuestCrash : public std::runtime_error {
  public:
    explicit GuestCrash(FaultReport report);
    const FaultReport& report() const { return report_; }

  private:
    FaultReport report_;
};

} // namespace panelsim
