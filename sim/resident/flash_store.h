// Where the user flash's bytes live: a file that keeps them between runs (flash_file.h), or
// memory that holds them for one run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace panelsim {

// The user flash every panel has: 64 KiB of NOR flash in 16 sectors of 4 KiB.
struct FlashGeometry {
    static constexpr std::uint32_t kBytes = 0x10000;
    static constexpr std::uint32_t kSectorBytes = 0x1000;
    static constexpr std::uint32_t kSectors = kBytes / kSectorBytes;
    static constexpr std::uint8_t kErased = 0xFF;
};

class FlashStore {
  public:
    virtual ~FlashStore() = default;
    // Every byte of the flash, as the last completed operation left it.
    virtual std::span<const std::uint8_t> bytes() const = 0;
    // The bytes of [offset, offset + data.size()) become data, durable before this returns;
    // the range lies inside the flash. Throws FlashFileError when a file cannot keep them.
    virtual void commit(std::uint32_t offset, std::span<const std::uint8_t> data) = 0;
    // "FILE" or "memory", for summaries.
    virtual std::string description() const = 0;
};

// The flash of one run only: erased, or the bytes given (the rest erased).
class MemoryFlashStore final : public FlashStore {
  public:
    MemoryFlashStore() : bytes_(FlashGeometry::kBytes, FlashGeometry::kErased) {}
    // Throws std::invalid_argument for more bytes than the flash holds.
    explicit MemoryFlashStore(std::span<const std::uint8_t> preload);

    std::span<const std::uint8_t> bytes() const override { return bytes_; }
    void commit(std::uint32_t offset, std::span<const std::uint8_t> data) override;
    std::string description() const override { return "memory"; }

  private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace panelsim
