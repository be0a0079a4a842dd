// A run's profile and coverage, as the command line asks for them: collected from the board's
// blocks while the run goes on, written out once it is over. (A recording, --record, is the
// simulation's log of inputs: sim/simulation/recording.h.)
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "sim/board/board.h"
#include "sim/profile/coverage_recorder.h"
#include "sim/profile/lcov_tracefile.h"
#include "sim/profile/profiler.h"

namespace panelsim {

struct CollectorRequest {
    // The profile table ("-" for the end of the run's output) and, beside a file, its folded
    // stacks in PATH.folded; empty for none.
    std::string profilePath;
    std::string coveragePath; // lcov tracefile; empty for none
};

class RunCollector final : public BlockObserver {
  public:
    // Watches the board from now on (set up before the reset routine runs so that every
    // instruction is seen) until destroyed. elfPath gives the line tables for coverage.
    RunCollector(Board& board, std::string elfPath, CollectorRequest request);
    ~RunCollector() override;
    RunCollector(const RunCollector&) = delete;
    RunCollector& operator=(const RunCollector&) = delete;

    bool active() const { return profiler_ || coverage_; }
    const Profiler* profiler() const { return profiler_.get(); }
    const CoverageRecorder* coverage() const { return coverage_.get(); }
    Profile profile() const;
    // Writes the tracefile to out and returns the summary.
    CoverageSummary writeCoverage(std::ostream& out) const;

    // Writes what was asked for; the table goes to out for "-", the coverage summary line
    // always does. Problems go to err, one line each; false when a file could not be written.
    bool write(std::ostream& out, std::ostream& err) const;

    void block(GuestAddress address, std::uint32_t size, std::uint32_t instructions) override;
    void guestCallBegan(GuestAddress entry, bool tick) override;
    void guestCallEnded() override;
    void serviceBegan(GuestAddress address, const std::string& name) override;
    void serviceEnded() override;

  private:
    Board& board_;
    std::string elfPath_;
    CollectorRequest request_;
    std::unique_ptr<Profiler> profiler_;
    std::unique_ptr<CoverageRecorder> coverage_;
};

} // namespace panelsim
