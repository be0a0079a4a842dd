// The guest profile: every counted block charged to the function it belongs to and to the
// stack of calls it ran under. Calls are seen from the blocks themselves (a block that ends
// with bl or blx calls the next one; reaching a return address on the stack returns), so tail
// calls, ticks and guest calls nested inside services each keep their place in the stack.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/board/block_observer.h"
#include "sim/board/symbol_table.h"

namespace panelsim {

struct FunctionFigures {
    std::string name;
    std::uint64_t self = 0;      // instructions of its own code
    std::uint64_t inclusive = 0; // with everything it called (recursion counted once)
    std::uint64_t calls = 0;     // entries: calls, tail calls and guest calls
};
// A served entry shows as a function named "NAME (service)", with its one instruction; each
// tick runs its handler on a frame "(tick)" above the code it interrupted.

// Ticks by the function they interrupted (the innermost one running, or "(idle)").
struct TickFigures {
    std::string interrupted;
    std::uint64_t ticks = 0;
    std::uint64_t handlerInstructions = 0;
};

struct ServiceFigures {
    std::string name;
    std::uint64_t calls = 0;
    std::uint64_t cycles = 0; // virtual time from entry to return, nested guest calls included
};

struct FoldedStack {
    std::string frames; // outermost first, separated by ';'
    std::uint64_t instructions = 0;
};

struct Profile {
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0; // virtual time seen by the profile
    std::string tickHandler;
    std::uint64_t ticks = 0;
    std::uint64_t tickInstructions = 0;
    std::vector<FunctionFigures> functions; // most self instructions first
    std::vector<TickFigures> ticksByInterrupted;
    std::vector<ServiceFigures> services; // most virtual time first
    std::vector<FoldedStack> stacks;

    const FunctionFigures* function(std::string_view name) const;
};

class Profiler final : public BlockObserver {
  public:
    // Code bytes are read through guest, time from its clock; both must outlive the profiler.
    Profiler(const SymbolTable& symbols, Guest& guest);

    void block(GuestAddress address, std::uint32_t size, std::uint32_t instructions) override;
    void guestCallBegan(GuestAddress entry, bool tick) override;
    void guestCallEnded() override;
    void serviceBegan(GuestAddress address, const std::string& name) override;
    void serviceEnded() override;

    Profile profile() const;

  private:
    using FunctionId = std::uint32_t;
    struct BlockInfo {
        std::uint32_t size = 0;
        FunctionId function = 0;
        bool endsWithCall = false;
    };
    struct Node {
        std::uint32_t parent = 0;
        FunctionId function = 0;
        std::uint64_t self = 0;
        std::vector<std::uint32_t> children;
    };
    struct Frame {
        std::uint32_t node = 0;
        GuestAddress returnAddress = 0; // where the caller goes on; 0 for a guest call's root
    };
    // One per guest call in progress: its first frame, and how its last block ended (for the
    // innermost one, kept in the members below while it runs).
    struct Context {
        std::size_t base = 0;
        bool previousCalls = false;
        GuestAddress previousEnd = 0;
        bool tick = false;
        std::uint64_t startInstructions = 0;
        std::size_t tickSlot = 0;
    };
    struct OpenService {
        std::size_t slot = 0;
        std::uint64_t startCycles = 0;
    };

    const BlockInfo& blockInfo(GuestAddress address, std::uint32_t size);
    // Everything block() may have to do: a block not seen lately, a call, a return, a jump
    // into another function, a guest call's first block.
    [[gnu::noinline]] void fullBlock(GuestAddress address, std::uint32_t size,
                                     std::uint32_t instructions);
    // The innermost frame and guest call as block() looks at them, after they change.
    [[gnu::always_inline]] void noteTop() {
        inFrame_ = !contexts_.empty() && frames_.size() > contexts_.back().base;
        if (inFrame_) {
            topNode_ = frames_.back().node;
            topFunction_ = nodes_[topNode_].function;
            topReturn_ = frames_.back().returnAddress;
        }
    }
    FunctionId functionAt(GuestAddress address);
    FunctionId lookUpFunction(GuestAddress address);
    std::uint32_t child(std::uint32_t parent, FunctionId function);
    void enter(FunctionId function, GuestAddress returnAddress);
    void replaceTop(FunctionId function, bool counted);

    const SymbolTable& symbols_;
    Guest& guest_;
    std::vector<std::string> names_;
    std::vector<GuestAddress> entries_; // each function's first address
    std::vector<std::uint64_t> calls_;
    std::unordered_map<std::string, FunctionId> byName_;
    std::unordered_map<GuestAddress, FunctionId> functionsAt_;
    std::unordered_set<FunctionId> namedService_; // functions named after their service
    std::unordered_map<GuestAddress, BlockInfo> blocks_;
    // The blocks seen last, direct-mapped by address, in front of blocks_ (an empty slot has
    // size 0, which no block has).
    struct Recent {
        GuestAddress address = 0;
        BlockInfo info;
    };
    std::array<Recent, 4096> recent_{};
    // The innermost guest call's last block, and what a block that goes on in the innermost
    // frame's function compares with: that frame's node, function and return address, and
    // whether the call has a frame of its own yet.
    bool previousCalls_ = false;
    GuestAddress previousEnd_ = 0;
    bool inFrame_ = false;
    std::uint32_t topNode_ = 0;
    FunctionId topFunction_ = 0;
    GuestAddress topReturn_ = 0;
    std::vector<Node> nodes_;
    // The children found last, direct-mapped by parent and function, in front of the search
    // of a node's children (nodes stay where they are; an empty slot has child 0, the root,
    // which is no one's child).
    struct KnownChild {
        std::uint32_t parent = 0;
        FunctionId function = 0;
        std::uint32_t child = 0;
    };
    std::array<KnownChild, 1024> knownChildren_{};
    std::vector<Frame> frames_;
    std::vector<Context> contexts_;
    std::uint64_t instructions_ = 0;
    std::uint64_t startCycles_ = 0;
    std::string tickHandler_;
    // What tickHandler_ was copied from: the function, and names_ as it was then (a service
    // renames its function when it first runs).
    FunctionId tickHandlerFunction_ = 0;
    std::uint64_t tickHandlerNames_ = 0;
    std::uint64_t namesRevision_ = 1;
    std::uint64_t ticks_ = 0;
    std::uint64_t tickInstructions_ = 0;
    std::vector<TickFigures> ticksByInterrupted_;
    std::unordered_map<FunctionId, std::size_t> tickSlots_;
    std::vector<ServiceFigures> services_;
    std::unordered_map<std::string, std::size_t> serviceSlots_;
    std::vector<OpenService> openServices_;
};

} // namespace panelsim
