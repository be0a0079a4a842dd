// The board's mapped regions and the host's checked access to them: every read or write the
// host makes on the guest's behalf must lie inside one region (and a writable one to write).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/board/guest.h"

struct uc_struct;

namespace panelsim {

class GuestMemory {
  public:
    struct Region {
        std::string name;
        GuestAddress start;
        GuestAddress end; // exclusive
        bool hostWritable;
    };

    explicit GuestMemory(uc_struct* engine) : engine_(engine) {}

    // Maps a region with the engine's protection bits (UC_PROT_*).
    void map(std::string name, GuestAddress start, GuestAddress end, std::uint32_t protection,
             bool hostWritable);
    // The region that holds all of [address, address + length), or null.
    const Region* find(GuestAddress address, std::size_t length) const;
    const std::vector<Region>& regions() const { return regions_; }

    // Throw GuestFault outside the map (or, for writes, into a read-only region).
    void read(GuestAddress address, std::span<std::uint8_t> out) const;
    void write(GuestAddress address, std::span<const std::uint8_t> bytes);

  private:
    uc_struct* engine_;
    std::vector<Region> regions_;
};

} // namespace panelsim
