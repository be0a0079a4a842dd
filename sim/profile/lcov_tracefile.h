// Coverage as an lcov tracefile: per source file its functions (FN/FNDA), lines (DA) and the
// conditional branches that ran (BRDA), from the executed blocks and the image's line tables.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board/source_lines.h"
#include "sim/profile/coverage_recorder.h"

namespace panelsim {

struct CoverageSummary {
    std::uint64_t lines = 0;
    std::uint64_t linesHit = 0;
    std::uint64_t functions = 0;
    std::uint64_t functionsHit = 0;
    // "coverage: lines 812 of 1032 (78.7%), functions 120 of 160 (75.0%)"
    std::string text() const;
};

CoverageSummary writeLcovTracefile(const std::vector<ExecutedBlock>& blocks,
                                   const std::vector<LineRow>& rows,
                                   const std::vector<SourceFunction>& functions, std::ostream& out);

} // namespace panelsim
