#include "sim/profile/run_collector.h"

#include <sstream>

#include "sim/base/output_file.h"

#include "sim/board/source_lines.h"
#include "sim/profile/profile_report.h"

namespace panelsim {

RunCollector::RunCollector(Board& board, std::string elfPath, CollectorRequest request)
    : board_(board), elfPath_(std::move(elfPath)), request_(std::move(request)) {
    if (!request_.profilePath.empty()) {
        profiler_ = std::make_unique<Profiler>(board.symbols(), board);
    }
    if (!request_.coveragePath.empty()) {
        coverage_ = std::make_unique<CoverageRecorder>(board);
    }
    // One of them alone sees the board itself, without a hop through this one.
    if (profiler_ && coverage_) {
        board_.setBlockObserver(this);
    } else if (profiler_) {
        board_.setBlockObserver(profiler_.get());
    } else if (coverage_) {
        board_.setBlockObserver(coverage_.get());
    }
}

RunCollector::~RunCollector() {
    if (active()) {
        board_.setBlockObserver(nullptr);
    }
}

Profile RunCollector::profile() const {
    return profiler_ ? profiler_->profile() : Profile{};
}

CoverageSummary RunCollector::writeCoverage(std::ostream& out) const {
    const SourceLines lines = SourceLines::read(elfPath_);
    return writeLcovTracefile(coverage_ ? coverage_->blocks() : std::vector<ExecutedBlock>{},
                              lines.rows(), lines.functions(), out);
}

bool RunCollector::write(std::ostream& out, std::ostream& err) const {
    bool ok = true;
    auto toFile = [&](const std::string& path, auto&& writer) {
        std::ostringstream text;
        writer(text);
        try {
            writeOutputFile(path, text.str());
        } catch (const OutputError& e) {
            err << "panelsim: cannot write " << path << ": " << e.reason() << '\n';
            ok = false;
        }
    };
    if (profiler_) {
        const Profile p = profiler_->profile();
        if (request_.profilePath == "-") {
            writeProfileTable(p, out);
        } else {
            toFile(request_.profilePath, [&](std::ostream& o) { writeProfileTable(p, o); });
            toFile(request_.profilePath + ".folded",
                   [&](std::ostream& o) { writeFoldedStacks(p, o); });
        }
    }
    if (coverage_) {
        CoverageSummary summary;
        toFile(request_.coveragePath, [&](std::ostream& o) { summary = writeCoverage(o); });
        out << summary.text() << '\n';
    }
    return ok;
}

void RunCollector::block(GuestAddress address, std::uint32_t size, std::uint32_t instructions) {
    if (profiler_) {
        profiler_->block(address, size, instructions);
    }
    if (coverage_) {
        coverage_->block(address, size, instructions);
    }
}

void RunCollector::guestCallBegan(GuestAddress entry, bool tick) {
    if (profiler_) {
        profiler_->guestCallBegan(entry, tick);
    }
    if (coverage_) {
        coverage_->guestCallBegan(entry, tick);
    }
}

void RunCollector::guestCallEnded() {
    if (profiler_) {
        profiler_->guestCallEnded();
    }
    if (coverage_) {
        coverage_->guestCallEnded();
    }
}

void RunCollector::serviceBegan(GuestAddress address, const std::string& name) {
    if (profiler_) {
        profiler_->serviceBegan(address, name);
    }
}

void RunCollector::serviceEnded() {
    if (profiler_) {
        profiler_->serviceEnded();
    }
}

} // namespace panelsim
