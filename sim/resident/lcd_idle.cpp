#include "sim/resident/lcd_idle.h"

#include "sim/base/state_stream.h"

namespace panelsim {
namespace {

constexpr std::uint32_t kPointerUp = 4;

} // namespace

std::int32_t LcdIdle::set(GuestAddress procedure, std::uint32_t seconds, std::uint64_t now) {
    if (seconds > kMaxSeconds) {
        return kBadSeconds;
    }
    procedure_ = procedure;
    idleMicroseconds_ = std::uint64_t{seconds == 0 ? kDefaultSeconds : seconds} * 1'000'000;
    lastActivity_ = now;
    if (procedure == 0) {
        idle_ = false;
        swallowing_ = false;
    }
    return kSet;
}

std::optional<std::uint64_t> LcdIdle::deadline() const {
    if (!armed() || idle_) {
        return std::nullopt;
    }
    return lastActivity_ + idleMicroseconds_;
}

bool LcdIdle::goIdleAt(std::uint64_t now) {
    const auto due = deadline();
    if (!due || now < *due) {
        return false;
    }
    idle_ = true;
    return true;
}

LcdIdle::Touch LcdIdle::touch(std::uint32_t message, std::uint64_t now) {
    lastActivity_ = now;
    if (idle_) {
        idle_ = false;
        swallowing_ = message != kPointerUp;
        return Touch::Wake;
    }
    if (swallowing_) {
        swallowing_ = message != kPointerUp;
        return Touch::Swallow;
    }
    return Touch::Deliver;
}

template <typename Stream, typename Self>
void LcdIdle::transfer(Stream& s, Self& self) {
    s.tag("lcd_idle");
    s.u32(self.procedure_);
    s.u64(self.idleMicroseconds_,
          inRange(std::uint64_t{1'000'000}, std::uint64_t{kMaxSeconds} * 1'000'000, "idle time"));
    s.u64(self.lastActivity_);
    s.boolean(self.idle_);
    s.boolean(self.swallowing_);
    s.check(self.procedure_ != 0 || !self.idle_, "an idle panel with idle handling off");
}

void LcdIdle::save(StateWriter& out) const {
    transfer(out, *this);
}

void LcdIdle::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
