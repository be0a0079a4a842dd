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

template <typename Stream, typename Self>
void DeviceState::transfer(Stream& s, Self& self) {
    s.tag("devices");
    s.u32(self.backlight_);
    s.u32(self.panelLed_);
    s.u64(self.beeps_);
    s.u64(self.touchBeeps_, atMost(self.beeps_, "touch beep count"));
    s.u64(self.flushes_);
    // The history in the order it happened, none of it later than now.
    std::uint64_t earliest = 0;
    const std::uint64_t now = self.clock_.microseconds();
    s.sequence(self.events_, {ResidentFirmware::kHistoryLength, "device events", 16}, [&](auto& e) {
        s.enumeration(e.kind, DeviceEvent::Kind::UnknownCode, "device event");
        s.u32(e.value);
        s.u64(e.microseconds, inRange(earliest, now, "device event time"));
        earliest = e.microseconds;
    });
}

void DeviceState::save(StateWriter& out) const {
    transfer(out, *this);
}

void DeviceState::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
