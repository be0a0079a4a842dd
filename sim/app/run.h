// One panelsim run as the command line asks for it: boot, run, screenshots, the --vars and
// --widgets listings, the summary; and the --bench figures.
#pragma once

#include <functional>
#include <iosfwd>

#include "sim/app/options.h"
#include "sim/simulation/exit_status.h"

namespace panelsim {

int runPanel(const RunOptions& options, std::ostream& out, std::ostream& err);

class Simulation;
// Drives the booted simulation of a --http run in place of the timed run; interrupted()
// turns true on Ctrl-C or SIGTERM. Returns an exit status.
using LiveDriver = std::function<int(Simulation& sim, const RunOptions& options,
                                     const std::function<bool()>& interrupted, std::ostream& out,
                                     std::ostream& err)>;
// The same run; with options.http, the live driver takes over once the image has booted.
int runPanel(const RunOptions& options, std::ostream& out, std::ostream& err,
             const LiveDriver& live);

// Prints the benchmark figures for the image; returns an exit status.
int runBench(const RunOptions& options, std::ostream& out, std::ostream& err);

} // namespace panelsim
