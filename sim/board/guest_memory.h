// The board's mapped regions and the host's checked access to them: every read or write the
// host makes on the guest's behalf must lie inside one region (and a writable one to write).
// The host-writable regions live in memory of the host's own, mapped into the engine, so that
// the host reads and writes them directly (no code runs from them, so the engine has nothing
// translated there to keep up to date).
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
        std::uint8_t* host = nullptr;  // its bytes, for a region in host memory
        std::uint32_t engineParts = 0; // the size of the engine's regions that map it
    };

    explicit GuestMemory(uc_struct* engine) : engine_(engine) {}
    ~GuestMemory();
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    // Maps a region with the engine's protection bits (UC_PROT_*); a host-writable one lives
    // in host memory, as does one asked to be (code the host patches); both start as zeros.
    // engineParts: the engine maps it as regions of at most these bytes each (0: one), so
    // that a part's protection can change without splitting an engine region.
    void map(std::string name, GuestAddress start, GuestAddress end, std::uint32_t protection,
             bool hostWritable, bool inHostMemory = false, std::uint32_t engineParts = 0);
    // Puts code into a region in host memory whatever the guest may do there, and drops what
    // the engine had translated of those bytes.
    void patch(GuestAddress address, std::span<const std::uint8_t> bytes);
    // The region that holds all of [address, address + length), or null.
    const Region* find(GuestAddress address, std::size_t length) const;

    // Throw GuestFault outside the map (or, for writes, into a read-only region).
    void read(GuestAddress address, std::span<std::uint8_t> out) const;
    void write(GuestAddress address, std::span<const std::uint8_t> bytes);
    const std::vector<Region>& regions() const { return regions_; }
    // A region's bytes, for a region in host memory.
    static std::span<std::uint8_t> bytes(const Region& r) { return {r.host, r.end - r.start}; }
    // Whether the host wrote into a page of a region in host memory (numbered from the
    // region's start) since it was mapped or the last call asked about it (states kept in
    // memory ask, to compare only what may have changed); writes made straight into the
    // bytes (a restored state's) are noted by the writer.
    bool takeHostWritten(const Region& region, std::size_t page) {
        auto& written = hostWritten_[static_cast<std::size_t>(&region - regions_.data())];
        const bool was = written[page];
        written[page] = false;
        return was;
    }
    void noteHostWritten(GuestAddress address, std::size_t length);

  private:
    uc_struct* engine_;
    std::vector<Region> regions_;
    std::vector<std::vector<bool>> hostWritten_; // by region, by page
};

} // namespace panelsim
