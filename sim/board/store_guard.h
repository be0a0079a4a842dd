// One region kept read-only to the guest while states are kept in memory, a part at a time:
// the first store into a part opens it (the store then goes ahead) and marks it, so that the
// next state compares only the parts the guest may have written. It costs loads and stores
// nothing (any memory hook sends every access down the engine's slow path), and a store only
// the first time it meets a closed part; for memory the guest seldom writes. The engine must
// map each part as a region of its own: opening part of an engine region splits it, which
// takes milliseconds, and from inside a hook has crashed the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/guest.h"

struct uc_struct;

namespace panelsim {

class StoreGuard {
  public:
    // The region, the size of its parts, and the protection it has when open (UC_PROT_*).
    StoreGuard(uc_struct* engine, GuestAddress start, GuestAddress end, std::uint32_t partBytes,
               std::uint32_t open);

    bool active() const { return active_; }
    // Closes every part and forgets what was open.
    void close();
    // The engine refused a store of `size` bytes at the address: true when it met a closed
    // part of this region, which is open now.
    bool opened(GuestAddress address, std::size_t size);
    // The page's part was written since the last close (always true before the first).
    bool mayHaveChanged(GuestAddress page) const {
        return !active_ || opened_[(page - start_) / partBytes_] != 0;
    }

  private:
    void protect(std::size_t part, std::uint32_t protection);
    uc_struct* engine_;
    GuestAddress start_;
    GuestAddress end_;
    std::uint32_t partBytes_;
    std::uint32_t open_;
    bool active_ = false;
    std::vector<std::uint8_t> opened_; // by part
};

} // namespace panelsim
