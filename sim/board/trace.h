// The trace writer: one JSON object per line, with the virtual time added, to a file or to
// memory. It also keeps the last service calls for fault reports, traced or not.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/base/output_file.h"

namespace panelsim {

class StateReader;
class StateWriter;

class Trace {
  public:
    static constexpr std::size_t kKeptServiceCalls = 32;

    // Off until one of these is chosen. The file is written as it goes, in place
    // (OutputStream); throws std::runtime_error when it cannot be opened.
    void toFile(const std::string& path, bool append = false);
    void toMemory();
    void off();
    bool enabled() const { return mode_ != Mode::Off; }

    // Adds "t_us" (virtual microseconds) to the event and writes it.
    void write(nlohmann::json event, std::uint64_t timeMicroseconds);
    // Remembers a service call for fault reports (not written). Cheap: nothing is built
    // unless a report asks. The name must outlive the trace (served names do).
    void rememberServiceCall(std::string_view name, const std::array<std::uint32_t, 4>& r,
                             std::uint64_t timeMicroseconds);

    // Records written to memory (toMemory), oldest first.
    const std::vector<nlohmann::json>& records() const { return records_; }
    std::vector<nlohmann::json> lastServiceCalls() const;
    void flush();
    // Why the trace file lost records (a full disk, a reader that went away); "" while none
    // was lost. Records after a loss are dropped.
    std::string fileError() const { return file_ ? file_->error() : std::string(); }

    // A restored run goes over the time between its saved state and the moment it was saved
    // for again: records from before that moment were written by the first run already.
    void muteBefore(std::uint64_t timeMicroseconds) { muteBefore_ = timeMicroseconds; }
    // Records are dropped while this says so (a debugger's re-run over what is written).
    void muteWhile(std::function<bool()> muted) { muted_ = std::move(muted); }
    // The remembered service calls (the records written are the file's business).
    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    enum class Mode { Off, File, Memory };
    Mode mode_ = Mode::Off;
    std::unique_ptr<OutputStream> file_;
    std::vector<nlohmann::json> records_;
    struct RecentCall {
        std::string_view name;
        std::array<std::uint32_t, 4> r;
        std::uint64_t timeMicroseconds;
    };
    std::array<RecentCall, kKeptServiceCalls> recentCalls_{};
    std::size_t recentCount_ = 0;           // calls remembered in all; the ring holds the last ones
    std::deque<std::string> restoredNames_; // what the restored ring's names point at
    std::uint64_t muteBefore_ = 0;
    std::function<bool()> muted_;
};

} // namespace panelsim
