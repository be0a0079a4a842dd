// Which blocks of the image ran and how often, and for each block that ends with a conditional
// branch, how often each way was taken (from the block that ran next in the same guest call).
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sim/board/block_observer.h"
#include "sim/profile/block_exit.h"

namespace panelsim {

struct ExecutedBlock {
    GuestAddress address = 0;
    std::uint32_t size = 0;
    std::uint64_t count = 0;
    BlockExit exit;
    std::uint64_t taken = 0; // for a conditional branch
    std::uint64_t notTaken = 0;
};

class CoverageRecorder final : public BlockObserver {
  public:
    // Code bytes are read through guest, which must outlive the recorder.
    explicit CoverageRecorder(Guest& guest) : guest_(guest) {}

    void block(GuestAddress address, std::uint32_t size, std::uint32_t instructions) override;
    void guestCallBegan(GuestAddress entry, bool tick) override;
    void guestCallEnded() override;
    void serviceBegan(GuestAddress, const std::string&) override {}
    void serviceEnded() override {}

    // By address.
    std::vector<ExecutedBlock> blocks() const;

  private:
    ExecutedBlock& find(GuestAddress address, std::uint32_t size);

    Guest& guest_;
    // Keyed by address and size; elements keep their place, so previous_ may point at one.
    std::unordered_map<std::uint64_t, ExecutedBlock> blocks_;
    std::vector<ExecutedBlock*> previous_{nullptr}; // per guest call in progress
    // The blocks seen last, direct-mapped by address, in front of blocks_.
    struct Recent {
        ExecutedBlock* block = nullptr;
    };
    std::array<Recent, 4096> recent_{};
};

} // namespace panelsim
