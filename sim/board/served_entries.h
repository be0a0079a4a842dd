// The served entry points: one 2-byte Thumb trampoline per service in the served range, each
// with its name and handler, and the platform memory handed out to the resident.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "sim/board/guest.h"
#include "sim/board/memory_map.h"

namespace panelsim {

class ServedEntries {
  public:
    struct Entry {
        std::string name;
        ServiceHandler handler;
        bool leaf = false; // never calls into the guest
    };

    // Claims the next trampoline; throws std::length_error when the range is full.
    GuestAddress add(std::string name, ServiceHandler handler, bool leaf = false);
    // The entry served at this (even) address, or null.
    Entry* find(GuestAddress address);
    // "return trampoline", "service NAME", "served range 0x..." for an address in the range.
    std::string describe(GuestAddress address) const;
    static bool contains(GuestAddress address) {
        return address >= memory_map::kServedBase && address < memory_map::kServedEnd;
    }

    // Zeroed platform memory (the engine maps it zeroed and nothing else writes there first).
    GuestAddress allocate(std::size_t bytes, std::size_t alignment);
    std::size_t size() const { return entries_.size(); }
    GuestAddress nextAllocation() const { return nextAllocation_; }
    // A restored state's allocations (the memory itself is restored with the regions).
    void setNextAllocation(GuestAddress next) { nextAllocation_ = next; }

  private:
    std::deque<Entry> entries_; // stable: the trace keeps views of the names
    GuestAddress next_ = memory_map::kFirstServedEntry;
    GuestAddress nextAllocation_ = memory_map::kPlatformHeapBase;
};

} // namespace panelsim
