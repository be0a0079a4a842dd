// The board's mapped regions and the host's checked access to them: every read or write the
// host makes on the guest's behalf must lie inside one region (and a writable one to write).
#pragma once

#include <cstdint>
#include <memory>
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
        // The region's bytes in host memory, which the engine runs on too.
        std::uint8_t* host = nullptr;
    };

    explicit GuestMemory(uc_struct* engine) : engine_(engine) {}

    // Maps a region with the engine's protection bits (UC_PROT_*), on host memory of its own
    // that lives as long as this object: the engine must be closed before it goes.
    // hostWritable regions must not be executable (see write()).
    void map(std::string name, GuestAddress start, GuestAddress end, std::uint32_t protection,
             bool hostWritable);
    // The region that holds all of [address, address + length), or null.
    const Region* find(GuestAddress address, std::size_t length) const;

    // Throw GuestFault outside the map (or, for writes, into a read-only region).
    void read(GuestAddress address, std::span<std::uint8_t> out) const;
    void write(GuestAddress address, std::span<const std::uint8_t> bytes);
    const std::vector<Region>& regions() const { return regions_; }

  private:
    struct Unmap {
        std::size_t bytes;
        void operator()(std::uint8_t* p) const;
    };
    uc_struct* engine_;
    std::vector<Region> regions_;
    std::vector<std::unique_ptr<std::uint8_t, Unmap>> storage_;
};

} // namespace panelsim
