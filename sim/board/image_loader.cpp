// Loading an image: its segments placed at their load addresses in the code and data windows,
// the data filled with a fixed pattern, the parking handlers watched.
#include <algorithm>
#include <stdexcept>

#include "sim/board/board_impl.h"

namespace panelsim {

namespace mm = memory_map;
using namespace board_detail;

namespace {

constexpr std::uint32_t kVectorCount = 71;
constexpr std::uint32_t kSysTickVector = 15;

// A pseudo-random sequence (xorshift32) from its seed: stale memory that no run can rely on,
// yet the same in every run with that seed. Seed 0 gives zeros.
void fillGarbage(std::vector<std::uint8_t>& bytes, std::uint32_t seed) {
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        for (std::size_t k = 0; k < 4 && i + k < bytes.size(); ++k) {
            bytes[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
        }
    }
}

} // namespace

void Board::Impl::load(const std::string& elfPath) {
    if (loaded) {
        throw std::logic_error("the board already holds an image");
    }
    ElfImage image = ElfImage::read(elfPath);
    auto fail = [](const std::string& why) { throw ElfError(why); };
    for (const char* required : {"g_pfnVectors", "ResetISR"}) {
        if (!image.symbols.contains(required)) {
            fail(std::string("no symbol ") + required);
        }
    }
    if (!image.symbols.at("ResetISR").function) {
        fail("ResetISR is not a function");
    }

    auto inside = [](std::uint64_t start, std::uint64_t length, GuestAddress base,
                     GuestAddress limit) { return start >= base && start + length <= limit; };
    std::uint64_t codeEnd = mm::kCodeBase;
    std::uint64_t dataEnd = mm::kDataBase;
    for (const ElfSegment& s : image.segments) {
        // A segment with no file bytes (zero-initialised data alone) has nothing to load, and
        // linkers often give it its run address as load address.
        if (!s.bytes.empty()) {
            if (!inside(s.loadAddress, s.bytes.size(), mm::kCodeBase, mm::kCodeLimit)) {
                fail("segment bytes at " + hex32(s.loadAddress) + " lie outside the code region " +
                     hex32(mm::kCodeBase) + ".." + hex32(mm::kCodeLimit - 1));
            }
            codeEnd =
                std::max<std::uint64_t>(codeEnd, std::uint64_t{s.loadAddress} + s.bytes.size());
        }
        if (inside(s.runAddress, s.memorySize, mm::kCodeBase, mm::kCodeLimit)) {
            codeEnd = std::max<std::uint64_t>(codeEnd, std::uint64_t{s.runAddress} + s.memorySize);
        } else if (inside(s.runAddress, s.memorySize, mm::kDataBase, mm::kDataLimit)) {
            dataEnd = std::max<std::uint64_t>(dataEnd, std::uint64_t{s.runAddress} + s.memorySize);
        } else {
            fail("segment of " + std::to_string(s.memorySize) + " bytes at " + hex32(s.runAddress) +
                 " fits neither the code region nor the data region " + hex32(mm::kDataBase) +
                 ".." + hex32(mm::kDataLimit - 1));
        }
    }
    const Symbol& vectors = image.symbols.at("g_pfnVectors");
    if (!inside(vectors.address, 4 * kVectorCount, mm::kCodeBase,
                static_cast<GuestAddress>(codeEnd))) {
        fail("the vector table g_pfnVectors at " + hex32(vectors.address) +
             " does not lie in the loaded code");
    }
    const Symbol& reset = image.symbols.at("ResetISR");
    if (!inside(reset.address, 2, mm::kCodeBase, static_cast<GuestAddress>(codeEnd))) {
        fail("ResetISR at " + hex32(reset.address) + " does not lie in the loaded code");
    }

    const auto codeSize = static_cast<GuestAddress>(mm::roundUpToPage(codeEnd - mm::kCodeBase));
    memory->map("code", mm::kCodeBase, mm::kCodeBase + codeSize, UC_PROT_ALL, false);
    codeLimit = mm::kCodeBase + codeSize;
    for (const ElfSegment& s : image.segments) {
        if (!s.bytes.empty()) {
            check(uc_mem_write(uc, s.loadAddress, s.bytes.data(), s.bytes.size()), "load");
            watchExclusives(s.bytes, s.loadAddress);
        }
    }
    check(uc_mem_protect(uc, mm::kCodeBase, codeSize, UC_PROT_READ | UC_PROT_EXEC), "load");
    if (dataEnd > mm::kDataBase) {
        const auto dataSize = static_cast<GuestAddress>(mm::roundUpToPage(dataEnd - mm::kDataBase));
        memory->map("data", mm::kDataBase, mm::kDataBase + dataSize, UC_PROT_READ | UC_PROT_WRITE,
                    true);
        std::vector<std::uint8_t> garbage(dataSize);
        fillGarbage(garbage, ramSeed);
        memory->write(mm::kDataBase, garbage);
    }

    symbols = std::move(image.symbols);
    sourceLines = SourceLines::read(elfPath);
    sysTickHandler = self.read32(vectors.address + 4 * kSysTickVector);
    for (const char* park : {"NmiSR", "FaultISR", "IntDefaultHandler"}) {
        if (const auto s = symbols.find(park)) {
            watchParkingHandler(s->address);
        }
    }
    loaded = true;
}

} // namespace panelsim
