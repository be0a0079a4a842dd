#include "sim/board/symbol_table.h"

#include <cstdio>
#include <stdexcept>

namespace panelsim {

void SymbolTable::add(Symbol symbol) {
    // A global definition wins over a local one of the same name; otherwise the first stays.
    const auto it = byName_.find(symbol.name);
    if (it != byName_.end()) {
        if (it->second.global || !symbol.global) {
            return;
        }
        for (auto a = byAddress_.lower_bound(it->second.address);
             a != byAddress_.end() && a->first == it->second.address; ++a) {
            if (a->second == symbol.name) {
                byAddress_.erase(a);
                break;
            }
        }
        byName_.erase(it);
    }
    byAddress_.emplace(symbol.address, symbol.name);
    byName_.emplace(symbol.name, std::move(symbol));
}

std::optional<Symbol> SymbolTable::find(std::string_view name) const {
    const auto it = byName_.find(std::string(name));
    if (it == byName_.end()) {
        return std::nullopt;
    }
    return it->second;
}

const Symbol& SymbolTable::at(std::string_view name) const {
    const auto it = byName_.find(std::string(name));
    if (it == byName_.end()) {
        throw std::out_of_range("no symbol named " + std::string(name));
    }
    return it->second;
}

const Symbol* SymbolTable::nearest(GuestAddress address) const {
    auto it = byAddress_.upper_bound(address);
    const Symbol* best = nullptr;
    // Among the symbols at or below the address prefer one that covers it, then the closest.
    while (it != byAddress_.begin()) {
        --it;
        const auto found = byName_.find(it->second);
        if (found == byName_.end()) {
            continue;
        }
        const Symbol& s = found->second;
        if (best == nullptr) {
            best = &s;
        }
        if (best->address != s.address) {
            break;
        }
        if (s.size > 0 && address - s.address < s.size) {
            return &s;
        }
    }
    return best;
}

std::string SymbolTable::describe(GuestAddress address) const {
    const Symbol* s = nearest(address);
    // Beyond 64 KiB past a symbol the name says nothing useful.
    if (s == nullptr || address - s->address >= 0x10000) {
        return hex32(address);
    }
    if (address == s->address) {
        return s->name;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "+0x%x", static_cast<unsigned>(address - s->address));
    return s->name + hex;
}

} // namespace panelsim
