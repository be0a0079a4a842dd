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

void LcdIdle::save(StateWriter& out) const {
    out.tag("lcd_idle");
    out.u32(procedure_);
    out.u64(idleMicroseconds_);
    out.u64(lastActivity_);
    out.boolean(idle_);
    out.boolean(swallowing_);
}

void LcdIdle::restore(StateReader& in) {
    in.tag("lcd_idle");
    procedure_ = in.u32();
    idleMicroseconds_ = in.u64();
    lastActivity_ = in.u64();
    idle_ = in.boolean();
    swallowing_ = in.boolean();
}

} // namespace panelsim
