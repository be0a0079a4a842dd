#include "sim/profile/coverage_recorder.h"

#include <algorithm>

namespace panelsim {

void CoverageRecorder::block(GuestAddress address, std::uint32_t size, std::uint32_t) {
    Recent& recent = recent_[(address >> 1) % recent_.size()];
    ExecutedBlock* b = recent.block;
    if (b == nullptr || b->address != address || b->size != size) {
        b = &find(address, size);
        recent.block = b;
    }
    ExecutedBlock*& previous = previous_.back();
    if (previous != nullptr && previous->exit.kind == BlockExit::Kind::ConditionalBranch) {
        if (address == previous->exit.taken) {
            ++previous->taken;
        } else if (address == previous->exit.fallthrough) {
            ++previous->notTaken;
        }
    }
    ++b->count;
    previous = b;
}

ExecutedBlock& CoverageRecorder::find(GuestAddress address, std::uint32_t size) {
    const std::uint64_t key = std::uint64_t{size} << 32 | address;
    auto it = blocks_.find(key);
    if (it == blocks_.end()) {
        ExecutedBlock b;
        b.address = address;
        b.size = size;
        std::vector<std::uint8_t> code(size);
        try {
            guest_.read(address, code);
            b.exit = classifyBlockExit(address, code);
        } catch (const GuestFault&) {
            // Counted all the same; only its branch stays unknown.
        }
        it = blocks_.emplace(key, b).first;
    }
    return it->second;
}

void CoverageRecorder::guestCallBegan(GuestAddress, bool) {
    previous_.push_back(nullptr);
}

void CoverageRecorder::guestCallEnded() {
    if (previous_.size() > 1) {
        previous_.pop_back();
    }
}

std::vector<ExecutedBlock> CoverageRecorder::blocks() const {
    std::vector<ExecutedBlock> out;
    out.reserve(blocks_.size());
    for (const auto& [key, b] : blocks_) {
        out.push_back(b);
    }
    std::sort(out.begin(), out.end(), [](const ExecutedBlock& a, const ExecutedBlock& b) {
        return a.address != b.address ? a.address < b.address : a.size < b.size;
    });
    return out;
}

} // namespace panelsim
