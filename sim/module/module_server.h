// The module's side of a byte stream: reads request frames from a descriptor and writes the
// module's answers, on the wall clock (modsim, and tests of the wall-clock backends). Any
// module type of the command set.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sim/module/module_model.h"
#include "sim/serial/fd_io.h"

namespace panelsim {

class ModuleServer {
  public:
    // The module's time (faults, generators) is wall time since epoch.
    ModuleServer(AnsweringModule& model, std::chrono::steady_clock::time_point epoch);

    // Serves fd until the deadline. Ok at the deadline, Closed when the peer went away.
    IoStatus serveUntil(int fd, Deadline until);
    // Forgets partial frames and late replies (a new peer).
    void reset();

    std::uint64_t nowMicroseconds() const;
    // Told about every complete frame received and what the module did with it.
    using Observer = std::function<void(std::uint64_t nowMicroseconds, std::string_view frame,
                                        const ModuleResponse& response)>;
    void setObserver(Observer observer) { observer_ = std::move(observer); }
    std::size_t framesAnswered() const { return answered_; }
    // Late replies waiting for their time. A real module works on one request at a time; a
    // peer that floods requests while replies are late must not make this grow without bound.
    static constexpr std::size_t kMaxPendingReplies = 16;
    std::size_t pendingReplies() const { return pending_.size(); }

  private:
    struct Pending {
        Deadline due;
        std::string bytes;
    };
    void answer(int fd, const std::string& frame);
    IoStatus sendDue(int fd);

    AnsweringModule& model_;
    std::chrono::steady_clock::time_point epoch_;
    protocol::FrameAssembler assembler_;
    std::vector<Pending> pending_;
    std::size_t answered_ = 0;
    Observer observer_;
};

} // namespace panelsim
