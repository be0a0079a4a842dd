// Exit statuses of panelsim, shared by every front-end that ends a run.
#pragma once

namespace panelsim {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1, // the run could not finish its outputs (a screenshot not written, ...)
    kExitUsage = 2,   // bad arguments or a bad ELF
    kExitGuestFault = 3,
    kExitInterrupted = 130, // Ctrl-C or SIGTERM: the outputs so far are written
};

} // namespace panelsim
