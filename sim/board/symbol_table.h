// The image's symbols: name -> address and size, address -> nearest symbol for reports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/board/guest.h"

namespace panelsim {

struct Symbol {
    std::string name;
    GuestAddress address = 0; // Thumb bit cleared for functions
    std::uint32_t size = 0;
    bool function = false;
    bool global = true;
    // Where to call a function: address with the Thumb bit set.
    GuestAddress entry() const { return function ? (address | 1u) : address; }
};

class SymbolTable {
  public:
    void add(Symbol symbol);

    std::optional<Symbol> find(std::string_view name) const;
    // Throws std::out_of_range with the name when the symbol is missing.
    const Symbol& at(std::string_view name) const;
    bool contains(std::string_view name) const { return byName_.contains(std::string(name)); }

    // The symbol that covers the address, or else the closest one below it.
    const Symbol* nearest(GuestAddress address) const;
    // "name+0x12", "name" or "0x00100004" when nothing is near.
    std::string describe(GuestAddress address) const;

    std::size_t size() const { return byName_.size(); }

  private:
    std::unordered_map<std::string, Symbol> byName_;
    std::multimap<GuestAddress, std::string> byAddress_;
};

} // namespace panelsim
