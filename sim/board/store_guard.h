// Pages of one region kept read-only to the guest while states are kept in memory: the first
// store into a page opens it (the store then goes ahead) and marks it, so that the next state
// compares only the pages the guest may have written. It costs loads and stores nothing (a
// store hook would send every access down the engine's slow path), and a store only the
// first time it meets a closed page; for memory the guest seldom writes.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/guest.h"

struct uc_struct;

namespace panelsim {

class StoreGuard {
  public:
    // The region and the protection it has when open (UC_PROT_*).
    StoreGuard(uc_struct* engine, GuestAddress start, GuestAddress end, std::uint32_t open);

    bool active() const { return active_; }
    // Closes every page (the first time, the whole region) and forgets what was open.
    void close();
    // The engine refused a store of `size` bytes at the address: true when it met a closed
    // page of this region, which is open now.
    bool opened(GuestAddress address, std::size_t size);
    // Written since the last close (always true before the first).
    bool mayHaveChanged(GuestAddress page) const;

  private:
    void openPage(std::size_t index);
    uc_struct* engine_;
    GuestAddress start_;
    GuestAddress end_;
    std::uint32_t open_;
    bool active_ = false;
    std::vector<bool> opened_;
};

} // namespace panelsim
