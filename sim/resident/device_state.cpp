#include "sim/resident/device_state.h"

#include "sim/base/state_stream.h"

namespace panelsim {

std::uint32_t DeviceState::deviceControl(std::uint32_t code, std::uint32_t value) {
    switch (code) {
    case kCtlDelayUs:
        wait_(value);
        record(DeviceEvent::Kind::Delay, value);
        return kCtlServed;
    case kCtlBacklight:
        backlight_ = value;
        record(DeviceEvent::Kind::Backlight, value);
        return kCtlServed;
    case kCtlPanelLed:
        panelLed_ = value;
        record(DeviceEvent::Kind::PanelLed, value);
        return kCtlServed;
    default:
        record(DeviceEvent::Kind::UnknownCode, code);
        return kCtlUnknown;
    }
}

void DeviceState::beep(bool touch) {
    ++beeps_;
    if (touch) {
        ++touchBeeps_;
    }
    record(DeviceEvent::Kind::Beep, touch ? 1 : 0);
}

void DeviceState::flushed(unsigned driver) {
    ++flushes_;
    record(DeviceEvent::Kind::Flush, driver);
}

void DeviceState::record(DeviceEvent::Kind kind, std::uint32_t value) {
    events_.push_back({kind, value, clock_.microseconds()});
    if (events_.size() > ResidentFirmware::kHistoryLength) {
        events_.pop_front();
    }
}

void DeviceState::save(StateWriter& out) const {
    out.tag("devices");
    out.u32(backlight_);
    out.u32(panelLed_);
    out.u64(beeps_);
    out.u64(touchBeeps_);
    out.u64(flushes_);
    out.count(events_.size());
    for (const DeviceEvent& e : events_) {
        out.u32(static_cast<std::uint32_t>(e.kind));
        out.u32(e.value);
        out.u64(e.microseconds);
    }
}

void DeviceState::restore(StateReader& in) {
    in.tag("devices");
    backlight_ = in.u32();
    panelLed_ = in.u32();
    beeps_ = in.u64();
    touchBeeps_ = in.u64();
    flushes_ = in.u64();
    events_.clear();
    for (std::size_t n = in.count(16); n > 0; --n) {
        const std::uint32_t kind = in.u32();
        if (kind > static_cast<std::uint32_t>(DeviceEvent::Kind::UnknownCode)) {
            throw StateError("state holds an unknown device event");
        }
        const std::uint32_t value = in.u32();
        events_.push_back({static_cast<DeviceEvent::Kind>(kind), value, in.u64()});
    }
}

} // namespace panelsim
