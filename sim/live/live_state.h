// The hand-over point between the simulation thread and the HTTP threads: the simulation
// publishes snapshots here, handlers read the latest one or wait for a newer one. Nothing
// in a snapshot points into the simulation, so a handler never touches guest memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace panelsim::live {

struct Snapshot {
    // Grows by one with every publication whose state or screen differs from the last.
    std::uint64_t version = 0;
    // The state as one JSON object (text), with "version" and "screenVersion" in it.
    std::string stateJson;
    // Grows by one whenever the pixels change.
    std::uint64_t screenVersion = 0;
    // RGB565, row by row; shared between snapshots while the screen stays the same.
    std::shared_ptr<const std::vector<std::uint16_t>> screen;
    // The user flash's bytes; shared between snapshots while they stay the same.
    std::shared_ptr<const std::vector<std::uint8_t>> flash;
};

class LiveState {
  public:
    LiveState();

    // Called on the simulation thread with the state as a JSON object; "version" and
    // "screenVersion" are added here. Nothing changes when state and pixels are as before.
    void publish(nlohmann::json state, const std::vector<std::uint16_t>& pixels,
                 std::span<const std::uint8_t> flash = {});

    std::shared_ptr<const Snapshot> latest() const;
    // Waits until a snapshot newer than seenVersion is published, the timeout passes or the
    // state is closed; returns the latest one either way.
    std::shared_ptr<const Snapshot> waitNewer(std::uint64_t seenVersion,
                                              std::chrono::milliseconds timeout) const;

    // Wakes every waiter for good: the server is shutting down.
    void close();
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<const Snapshot> latest_;
    std::string lastState_;
    bool closed_ = false;
};

} // namespace panelsim::live
