#include "sim/resident/user_flash.h"

#include <algorithm>
#include <stdexcept>

#include "sim/base/state_stream.h"

namespace panelsim {
namespace {

using G = FlashGeometry;

// A well-mixed 64-bit value of the cut seed, one bit of the flash and the phase of an operation:
// which bits a cut has reached is a fixed function of these, the same on every run.
std::uint64_t mix(std::uint32_t seed, std::uint64_t bit, std::uint64_t phase) {
    std::uint64_t z = (std::uint64_t{seed} << 32) ^ (bit << 2) ^ phase;
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr std::uint64_t kPreprogramPhase = 1;
constexpr std::uint64_t kErasePhase = 2;
constexpr std::uint64_t kProgramPhase = 3;

std::uint32_t wordsTouched(std::uint32_t offset, std::uint32_t length) {
    if (length == 0) {
        return 0;
    }
    return (offset + length - 1) / kWordBytes - offset / kWordBytes + 1;
}

} // namespace

MemoryFlashStore::MemoryFlashStore(std::span<const std::uint8_t> preload)
    : bytes_(G::kBytes, G::kErased) {
    if (preload.size() > G::kBytes) {
        throw std::invalid_argument("the user flash holds " + std::to_string(G::kBytes) +
                                    " bytes, not " + std::to_string(preload.size()));
    }
    std::copy(preload.begin(), preload.end(), bytes_.begin());
}

void MemoryFlashStore::commit(std::uint32_t offset, std::span<const std::uint8_t> data) {
    std::copy(data.begin(), data.end(), bytes_.begin() + offset);
}

UserFlash::UserFlash(FlashStore& store, VirtualClock& clock)
    : store_(store), clock_(clock),
      wait_([&clock](std::uint64_t us) { clock.advanceMicroseconds(us); }),
      unerased_(holdsUnerased(store.bytes())) {}

bool UserFlash::holdsUnerased(std::span<const std::uint8_t> bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t x) { return x != G::kErased; });
}

void UserFlash::setPowerCut(std::optional<std::uint64_t> atMicroseconds) {
    cutAt_ = atMicroseconds;
}

std::int32_t UserFlash::checkRange(std::uint32_t offset, std::uint32_t length) {
    if (offset > G::kBytes || length > G::kBytes - offset) {
        return flash_result::kRange;
    }
    return flash_result::kOk;
}

std::int32_t UserFlash::checkRead(std::uint32_t offset, std::uint32_t length) const {
    return checkRange(offset, length);
}

std::int32_t UserFlash::programmedBytes(std::uint32_t offset, std::uint32_t length) const {
    if (const std::int32_t bad = checkRange(offset, length); bad != flash_result::kOk) {
        return bad;
    }
    const auto range = bytes().subspan(offset, length);
    return static_cast<std::int32_t>(
        std::count_if(range.begin(), range.end(), [](std::uint8_t b) { return b != G::kErased; }));
}

std::uint64_t UserFlash::writeMicroseconds(std::uint32_t offset, std::uint32_t length) {
    return std::uint64_t{wordsTouched(offset, length)} * kWordProgramMicroseconds;
}

std::vector<std::uint8_t> UserFlash::cutErase(std::span<const std::uint8_t> sector,
                                              std::uint32_t offset, std::uint64_t done,
                                              std::uint32_t seed) {
    std::vector<std::uint8_t> out(sector.begin(), sector.end());
    constexpr std::uint64_t pre = kErasePreprogramMicroseconds;
    constexpr std::uint64_t erasing = kSectorEraseMicroseconds - pre;
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned value = out[i];
        for (unsigned b = 0; b < 8; ++b) {
            const std::uint64_t bit = (std::uint64_t{offset} + i) * 8 + b;
            const unsigned mask = 1u << b;
            // Pre-programming: the 1 bits go to 0, each at its own moment.
            if ((value & mask) != 0 && mix(seed, bit, kPreprogramPhase) % pre < done) {
                value &= ~mask;
            }
            // Erasing (every bit is 0 by then): each bit comes back to 1 at its own moment.
            if (done > pre && mix(seed, bit, kErasePhase) % erasing < done - pre) {
                value |= mask;
            }
        }
        out[i] = static_cast<std::uint8_t>(value);
    }
    return out;
}

std::vector<std::uint8_t> UserFlash::cutWrite(std::span<const std::uint8_t> old,
                                              std::span<const std::uint8_t> wanted,
                                              std::uint32_t offset, std::uint64_t done,
                                              std::uint32_t seed) {
    std::vector<std::uint8_t> out(old.begin(), old.end());
    const std::uint64_t wordsDone = done / kWordProgramMicroseconds;
    const std::uint64_t intoWord = done % kWordProgramMicroseconds;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t word = (offset + i) / kWordBytes - offset / kWordBytes;
        if (word < wordsDone) {
            out[i] = wanted[i];
        } else if (word == wordsDone && intoWord > 0) {
            unsigned value = out[i];
            const unsigned toProgram = value & ~unsigned{wanted[i]};
            for (unsigned b = 0; b < 8; ++b) {
                const std::uint64_t bit = (std::uint64_t{offset} + i) * 8 + b;
                if ((toProgram & (1u << b)) != 0 &&
                    mix(seed, bit, kProgramPhase) % kWordProgramMicroseconds < intoWord) {
                    value &= ~(1u << b);
                }
            }
            out[i] = static_cast<std::uint8_t>(value);
        }
    }
    return out;
}

void UserFlash::perform(FlashOperation op, std::uint64_t duration,
                        std::span<const std::uint8_t> result,
                        const std::function<std::vector<std::uint8_t>(std::uint64_t)>& cut) {
    const std::uint64_t start = clock_.microseconds();
    op.startMicroseconds = start;
    op.endMicroseconds = start + duration;
    if (cutAt_ && *cutAt_ <= start) {
        throw PowerCut{start}; // the power is gone: nothing starts
    }
    if (cutAt_ && *cutAt_ < op.endMicroseconds) {
        const std::uint64_t done = *cutAt_ - start;
        store_.commit(op.offset, cut(done));
        op.cut = true;
        remember(op);
        clock_.advanceMicroseconds(done);
        throw PowerCut{*cutAt_};
    }
    store_.commit(op.offset, result);
    remember(op);
    wait_(duration);
}

void UserFlash::remember(const FlashOperation& op) {
    operations_.push_back(op);
    if (operations_.size() > kOperationsKept) {
        operations_.pop_front();
    }
    ++operationCount_;
    if (listener_) {
        listener_(op);
    }
}

std::int32_t UserFlash::erase(std::uint32_t sector) {
    if (sector >= G::kSectors) {
        return flash_result::kRange;
    }
    const std::uint32_t offset = sector * G::kSectorBytes;
    const std::vector<std::uint8_t> erased(G::kSectorBytes, G::kErased);
    const auto old = bytes().subspan(offset, G::kSectorBytes);
    const std::uint32_t seed = seed_;
    perform({FlashOperation::Kind::Erase, offset, G::kSectorBytes}, kSectorEraseMicroseconds,
            erased, [&](std::uint64_t done) { return cutErase(old, offset, done, seed); });
    return flash_result::kOk;
}

std::int32_t UserFlash::write(std::uint32_t offset, std::span<const std::uint8_t> data) {
    const auto length = static_cast<std::uint32_t>(data.size());
    if (const std::int32_t bad = checkRange(offset, length); bad != flash_result::kOk) {
        return bad;
    }
    if (offset % kWordBytes != 0 || length % kWordBytes != 0) {
        return flash_result::kAlign;
    }
    if (length != 0 && offset / G::kSectorBytes != (offset + length - 1) / G::kSectorBytes) {
        return flash_result::kSectorEdge;
    }
    const auto old = bytes().subspan(offset, length);
    for (std::size_t i = 0; i < length; ++i) {
        if ((data[i] & ~old[i]) != 0) {
            return flash_result::kNotErased;
        }
    }
    if (length == 0) {
        return flash_result::kOk;
    }
    const std::uint32_t seed = seed_;
    perform({FlashOperation::Kind::Write, offset, length}, writeMicroseconds(offset, length), data,
            [&](std::uint64_t done) { return cutWrite(old, data, offset, done, seed); });
    return flash_result::kOk;
}

std::int32_t UserFlash::writeEx(std::uint32_t offset, std::span<const std::uint8_t> data) {
    const auto length = static_cast<std::uint32_t>(data.size());
    if (const std::int32_t bad = checkRange(offset, length); bad != flash_result::kOk) {
        return bad;
    }
    if (length == 0) {
        return 0;
    }
    const auto old = bytes().subspan(offset, length);
    std::vector<std::uint8_t> result(length);
    std::int32_t differing = 0;
    for (std::size_t i = 0; i < length; ++i) {
        result[i] = old[i] & data[i];
        differing += result[i] != data[i] ? 1 : 0;
    }
    const std::uint32_t seed = seed_;
    perform({FlashOperation::Kind::Write, offset, length}, writeMicroseconds(offset, length),
            result, [&](std::uint64_t done) { return cutWrite(old, result, offset, done, seed); });
    return differing;
}

void UserFlash::replace(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != G::kBytes) {
        throw std::invalid_argument("the user flash holds " + std::to_string(G::kBytes) +
                                    " bytes, not " + std::to_string(bytes.size()));
    }
    if (!std::equal(bytes.begin(), bytes.end(), store_.bytes().begin())) {
        store_.commit(0, bytes);
    }
    unerased_ = holdsUnerased(bytes);
}

bool UserFlash::inUse() const {
    return operationCount_ > 0 || unerased_;
}

void UserFlash::reset() {
    operations_.clear();
    operationCount_ = 0;
    replace(std::vector<std::uint8_t>(G::kBytes, G::kErased));
}

template <typename Stream, typename Self>
void UserFlash::transfer(Stream& s, Self& self) {
    s.tag("user_flash");
    s.u64(self.operationCount_);
    std::uint64_t earliest = 0;
    s.sequence(self.operations_, {kOperationsKept, "flash operations", 33}, [&](auto& op) {
        s.enumeration(op.kind, FlashOperation::Kind::Write, "flash operation");
        s.u32(op.offset, atMost(G::kBytes, "flash operation offset"));
        s.u32(op.length, atMost(G::kBytes - op.offset, "flash operation length"));
        s.u64(op.startMicroseconds, atLeast(earliest, "flash operation time"));
        s.u64(op.endMicroseconds, atLeast(op.startMicroseconds, "flash operation end"));
        s.boolean(op.cut);
        earliest = op.startMicroseconds;
    });
    s.check(self.operations_.size() <= self.operationCount_, "more flash operations than made");
    // The bytes sector by sector, an erased one as one flag: a panel that uses little of its
    // flash adds little to each state. Restored, they are committed to the store as one.
    std::vector<std::uint8_t> flash(self.bytes().begin(), self.bytes().end());
    for (std::uint32_t sector = 0; sector < G::kSectors; ++sector) {
        const auto bytes = std::span(flash).subspan(sector * G::kSectorBytes, G::kSectorBytes);
        bool erased =
            std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == G::kErased; });
        s.boolean(erased);
        if (erased) {
            std::fill(bytes.begin(), bytes.end(), G::kErased);
        } else {
            s.bytes(bytes);
        }
    }
    if constexpr (Stream::kReading) {
        self.replace(flash);
    }
}

void UserFlash::save(StateWriter& out) const {
    transfer(out, *this);
}

void UserFlash::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
