// The panel's user flash as the image sees it through the hmi_UserFlash* entries: NOR
// semantics (erase sets a sector to 0xFF, programming only turns 1 bits to 0), the time each
// operation takes, and what a power cut in the middle of one leaves behind. The bytes live in
// a FlashStore; every completed operation is committed there before the call returns.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/board/guest.h"
#include "sim/resident/flash_store.h"

namespace panelsim {

class StateReader;
class StateWriter;

// What the entries answer (the guest's int32 result).
namespace flash_result {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kRange = -2;      // offset, length or sector out of range
inline constexpr std::int32_t kAlign = -3;      // plain write: not whole words
inline constexpr std::int32_t kSectorEdge = -4; // plain write: crosses a sector edge
inline constexpr std::int32_t kNotErased = -5;  // plain write: a 0 bit would have to become 1
} // namespace flash_result

// Virtual time of the operations; reads take none.
inline constexpr std::uint64_t kSectorEraseMicroseconds = 40'000;
// A sector erase first programs every bit to 0 for this share of its time, then erases.
inline constexpr std::uint64_t kErasePreprogramMicroseconds = 4'000;
// Programming goes one 32-bit word (aligned) at a time, in address order.
inline constexpr std::uint64_t kWordProgramMicroseconds = 20;
inline constexpr std::uint32_t kWordBytes = 4;

// One erase or write that changed (or was meant to change) the flash.
struct FlashOperation {
    enum class Kind { Erase, Write };
    Kind kind = Kind::Erase;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint64_t startMicroseconds = 0;
    std::uint64_t endMicroseconds = 0; // when it completes (or would have)
    bool cut = false;                  // the power went before it completed
};

// Thrown out of a served call when the power goes during it, or at a call that starts once
// the power is gone: the panel stops at that virtual time.
struct PowerCut {
    std::uint64_t atMicroseconds;
};

class UserFlash {
  public:
    // How an operation's time passes; by default the clock jumps by it. May throw to end the
    // run inside the operation (which has completed by then).
    using Wait = std::function<void(std::uint64_t microseconds)>;
    static constexpr std::size_t kOperationsKept = 4096;

    // The store must outlive this object.
    UserFlash(FlashStore& store, VirtualClock& clock);
    void setWait(Wait wait) { wait_ = std::move(wait); }
    // From this virtual time on the panel has no power: an operation in progress then is cut
    // (its sector left as the cut model says, from its seed), and one that starts later does
    // not happen. Both throw PowerCut. nullopt: the power stays on.
    void setPowerCut(std::optional<std::uint64_t> atMicroseconds);
    std::optional<std::uint64_t> powerCut() const { return cutAt_; }
    void setSeed(std::uint32_t seed) { seed_ = seed; }
    std::uint32_t seed() const { return seed_; }

    // The entries on host buffers (the resident copies guest memory in and out); results as
    // flash_result, or a count for the Ex forms.
    std::int32_t erase(std::uint32_t sector);
    // Range check of a read; the bytes themselves come from bytes().
    std::int32_t checkRead(std::uint32_t offset, std::uint32_t length) const;
    // Bytes of the range that are not erased (the read-ex answer).
    std::int32_t programmedBytes(std::uint32_t offset, std::uint32_t length) const;
    std::int32_t write(std::uint32_t offset, std::span<const std::uint8_t> data);
    std::int32_t writeEx(std::uint32_t offset, std::span<const std::uint8_t> data);
    // What a range check, done before any guest memory is read, answers for a write (0 when
    // the call may go on).
    static std::int32_t checkRange(std::uint32_t offset, std::uint32_t length);

    std::span<const std::uint8_t> bytes() const { return store_.bytes(); }
    // Replaces the whole flash (a preload, a restored state), as one committed operation.
    void replace(std::span<const std::uint8_t> bytes);
    const FlashStore& store() const { return store_; }

    // The last operations, oldest first, and how many there were in all.
    const std::deque<FlashOperation>& operations() const { return operations_; }
    std::uint64_t operationCount() const { return operationCount_; }
    // Told of every operation once its bytes are committed (the trace's record).
    void onOperation(std::function<void(const FlashOperation&)> listener) {
        listener_ = std::move(listener);
    }

    // The bytes a cut leaves, exposed for the tests: `done` microseconds into the operation.
    static std::vector<std::uint8_t> cutErase(std::span<const std::uint8_t> sector,
                                              std::uint32_t offset, std::uint64_t done,
                                              std::uint32_t seed);
    static std::vector<std::uint8_t> cutWrite(std::span<const std::uint8_t> old,
                                              std::span<const std::uint8_t> wanted,
                                              std::uint32_t offset, std::uint64_t done,
                                              std::uint32_t seed);
    static std::uint64_t writeMicroseconds(std::uint32_t offset, std::uint32_t length);

    // The flash's bytes travel with the state, so that a restored run sees what the saved one
    // saw; restoring commits them to the store.
    void save(StateWriter& out) const;
    void restore(StateReader& in);
    // Whether the flash holds anything a fresh panel's does not (an operation, a byte not
    // erased); and back to that: erased, no operations (committed to the store).
    bool inUse() const;
    void reset();

  private:
    // Runs one operation: `result` is what the range gets when it completes, `cut` what it
    // gets `done` microseconds in.
    void perform(FlashOperation op, std::uint64_t duration, std::span<const std::uint8_t> result,
                 const std::function<std::vector<std::uint8_t>(std::uint64_t done)>& cut);
    void remember(const FlashOperation& op);
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    static bool holdsUnerased(std::span<const std::uint8_t> bytes);

    FlashStore& store_;
    VirtualClock& clock_;
    Wait wait_;
    std::optional<std::uint64_t> cutAt_;
    std::uint32_t seed_ = 1;
    std::deque<FlashOperation> operations_;
    std::uint64_t operationCount_ = 0;
    std::function<void(const FlashOperation&)> listener_;
    // A byte not erased when the flash was made or last replaced; the store's bytes change
    // otherwise only by operations, which are counted. (States ask each time they are kept:
    // looking at all the bytes then would cost a checkpoint twice what the rest does.)
    bool unerased_ = false;
};

} // namespace panelsim
