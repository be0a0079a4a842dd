// What a profiler or a coverage recorder sees of a run: each block as the clock counts it,
// guest calls as they begin and end (ticks among them), and served calls around their handlers.
// Called on the simulation thread, from inside the engine's hooks for blocks: an observer must
// not call back into the board's runs.
#pragma once

#include <cstdint>
#include <string>

#include "sim/board/guest.h"

namespace panelsim {

class BlockObserver {
  public:
    virtual ~BlockObserver() = default;
    // A block of size bytes at address, counted as instructions (every counted instruction
    // is seen exactly once).
    virtual void block(GuestAddress address, std::uint32_t size, std::uint32_t instructions) = 0;
    // A guest call (entry with the Thumb bit) is about to run; tick for the SysTick handler.
    virtual void guestCallBegan(GuestAddress entry, bool tick) = 0;
    // The innermost guest call has ended, returned or not.
    virtual void guestCallEnded() = 0;
    // The served entry at address (no Thumb bit) runs its handler; it has ended.
    virtual void serviceBegan(GuestAddress address, const std::string& name) = 0;
    virtual void serviceEnded() = 0;
};

} // namespace panelsim
