// The hand-over point between the simulation thread and the HTTP threads: the simulation
// publishes snapshots here, handlers read the latest one, and a listener hears of each new
// one. Nothing in a snapshot points into the simulation, so a handler never touches guest
// memory.
#pragma once

#include <cstdint>
#include <functional>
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

    // Called after each new snapshot, under the state's lock (so that once cleared it is
    // never called again): it must only signal, never read the state.
    void setListener(std::function<void()> listener);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Snapshot> latest_;
    std::string lastState_;
    std::function<void()> listener_;
};

} // namespace panelsim::live
