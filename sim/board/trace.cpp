#include "sim/board/trace.h"

#include <algorithm>
#include <stdexcept>

#include "sim/base/state_stream.h"

namespace panelsim {

void Trace::toFile(const std::string& path, bool append) {
    file_.reset();
    mode_ = Mode::Off;
    try {
        file_ = std::make_unique<OutputStream>(path, append ? OutputStream::Mode::Append
                                                            : OutputStream::Mode::Truncate);
    } catch (const OutputError& e) {
        throw std::runtime_error("cannot open trace file " + path + ": " + e.reason());
    }
    mode_ = Mode::File;
}

void Trace::toMemory() {
    file_.reset();
    records_.clear();
    mode_ = Mode::Memory;
}

void Trace::off() {
    file_.reset(); // flushed as it goes
    mode_ = Mode::Off;
}

void Trace::write(nlohmann::json event, std::uint64_t timeMicroseconds) {
    if (mode_ == Mode::Off || timeMicroseconds < muteBefore_ || (muted_ && muted_())) {
        return;
    }
    event["t_us"] = timeMicroseconds;
    if (mode_ == Mode::File) {
        // Serial replies and guest strings may hold any bytes (a peer at the wrong baud, say);
        // JSON text must be UTF-8, so such bytes become U+FFFD instead of ending the run.
        std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        line += '\n';
        file_->write(line);
    } else {
        records_.push_back(std::move(event));
    }
}

void Trace::rememberServiceCall(std::string_view name, const std::array<std::uint32_t, 4>& r,
                                std::uint64_t timeMicroseconds) {
    recentCalls_[recentCount_ % kKeptServiceCalls] = {name, r, timeMicroseconds};
    ++recentCount_;
}

std::vector<nlohmann::json> Trace::lastServiceCalls() const {
    std::vector<nlohmann::json> out;
    const std::size_t kept = std::min(recentCount_, kKeptServiceCalls);
    for (std::size_t i = recentCount_ - kept; i < recentCount_; ++i) {
        const RecentCall& c = recentCalls_[i % kKeptServiceCalls];
        out.push_back({{"name", c.name}, {"r", c.r}, {"t_us", c.timeMicroseconds}});
    }
    return out;
}

void Trace::save(StateWriter& out) const {
    out.tag("trace");
    const std::size_t kept = std::min(recentCount_, kKeptServiceCalls);
    out.u64(recentCount_);
    for (std::size_t i = recentCount_ - kept; i < recentCount_; ++i) {
        const RecentCall& c = recentCalls_[i % kKeptServiceCalls];
        out.text(c.name);
        for (const std::uint32_t r : c.r) {
            out.u32(r);
        }
        out.u64(c.timeMicroseconds);
    }
}

void Trace::restore(StateReader& in) {
    in.tag("trace");
    recentCount_ = in.u64();
    recentCalls_ = {};
    restoredNames_.clear();
    const std::size_t kept = std::min(recentCount_, kKeptServiceCalls);
    for (std::size_t i = recentCount_ - kept; i < recentCount_; ++i) {
        RecentCall& c = recentCalls_[i % kKeptServiceCalls];
        c.name = restoredNames_.emplace_back(in.text());
        for (std::uint32_t& r : c.r) {
            r = in.u32();
        }
        c.timeMicroseconds = in.u64();
    }
}

void Trace::flush() {
    if (file_) {
        file_->flush();
    }
}

} // namespace panelsim
