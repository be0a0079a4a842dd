#include "sim/resident/device_state.h"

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

} // namespace panelsim
