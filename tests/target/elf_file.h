// Read-only view of an ELF file for checks of the built image: sections, symbols, bytes at
// virtual addresses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ElfSection {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes; // empty for NOBITS
};

struct ElfSymbol {
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    unsigned type = 0;
};

struct ElfSegment {
    std::uint32_t virtualAddress = 0;
    std::uint32_t physicalAddress = 0;
    std::uint32_t fileSize = 0;
    std::uint32_t memorySize = 0;
};

class ElfFile {
  public:
    // Throws std::runtime_error with a readable message when the file cannot be read.
    explicit ElfFile(const std::string& path);

    unsigned machine() const { return machine_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSegment>& loadSegments() const { return segments_; }
    const ElfSection* section(const std::string& name) const;
    std::optional<ElfSymbol> symbol(const std::string& name) const;
    // The 32-bit little-endian word at a virtual address inside a PROGBITS section.
    std::optional<std::uint32_t> word(std::uint32_t address) const;

  private:
    unsigned machine_ = 0;
    std::vector<ElfSection> sections_;
    std::vector<ElfSegment> segments_;
    std::map<std::string, ElfSymbol> symbols_;
};
