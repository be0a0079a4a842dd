// The pages of the host-writable regions as the last state kept in memory holds them, so that
// the next one shares each page that still holds the same bytes instead of copying it. This
// engine tracks no written pages, and a hook on its stores would send every load and store
// down its slow path: comparing a page with its kept copy costs far less.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace panelsim {

class KeptPages {
  public:
    using Page = std::shared_ptr<const std::vector<std::uint8_t>>;
    static constexpr std::size_t kPageBytes = 0x1000;

    // The kept copy of page `index` (numbered across the regions, in their order) if it holds
    // these bytes, else a new copy of them, kept from now on. Pages of zeros share zeros().
    const Page& keep(std::size_t index, std::span<const std::uint8_t> bytes);
    // Page `index` is known to hold zeros.
    const Page& keepZeros(std::size_t index);
    // The copy of page `index` kept last, or null.
    const Page* find(std::size_t index) const {
        return index < pages_.size() && pages_[index] ? &pages_[index] : nullptr;
    }
    // Nothing kept any more.
    void clear() { pages_.clear(); }

    static const Page& zeros();

  private:
    std::vector<Page> pages_;
};

} // namespace panelsim
