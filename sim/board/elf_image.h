// Reads an image ELF with libelf: its loadable segments (by load address) and its symbols.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/guest.h"
#include "sim/board/symbol_table.h"

namespace panelsim {

// An ELF that cannot be run on the board; the message is one line that names the reason (the
// caller adds the file name).
class ElfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ElfSegment {
    GuestAddress loadAddress = 0;    // where the bytes sit in the binary (p_paddr)
    GuestAddress runAddress = 0;     // where the program uses them (p_vaddr)
    std::uint32_t memorySize = 0;    // p_memsz
    std::vector<std::uint8_t> bytes; // p_filesz bytes from the file
    bool executable = false;
};

struct ElfImage {
    std::string path;
    GuestAddress entry = 0;
    std::vector<ElfSegment> segments;
    SymbolTable symbols;

    // Throws ElfError for a file that is missing, truncated, not 32-bit little-endian ARM,
    // or has no symbol table.
    static ElfImage read(const std::string& path);
    // The same checks on an image in memory (path stays empty).
    static ElfImage fromMemory(std::span<const std::uint8_t> bytes);
};

} // namespace panelsim
