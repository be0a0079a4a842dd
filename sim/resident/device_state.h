// The panel's small devices: delay, backlight, panel LED, buzzer, and a short history of what
// they did.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "sim/board/guest.h"
#include "sim/resident/resident_firmware.h"

namespace panelsim {

class StateReader;
class StateWriter;

// Device-control codes the platform serves.
inline constexpr std::uint32_t kCtlDelayUs = 0x1002;
inline constexpr std::uint32_t kCtlBacklight = 0x20004;
inline constexpr std::uint32_t kCtlPanelLed = 0x10000;
// deviceControl's answer: 0 when served, -1 for a code nobody serves.
inline constexpr std::uint32_t kCtlServed = 0;
inline constexpr std::uint32_t kCtlUnknown = 0xFFFFFFFFu;

class DeviceState {
  public:
    // How a delay passes; by default the virtual clock jumps by it.
    using Wait = std::function<void(std::uint64_t microseconds)>;

    explicit DeviceState(VirtualClock& clock)
        : clock_(clock), wait_([&clock](std::uint64_t us) { clock.advanceMicroseconds(us); }) {}
    void setWait(Wait wait) { wait_ = std::move(wait); }

    std::uint32_t deviceControl(std::uint32_t code, std::uint32_t value);
    void beep(bool touch);
    void flushed(unsigned driver);

    std::uint32_t backlight() const { return backlight_; }
    std::uint32_t panelLed() const { return panelLed_; }
    std::uint64_t beeps() const { return beeps_; }
    std::uint64_t touchBeeps() const { return touchBeeps_; }
    std::uint64_t flushes() const { return flushes_; }
    const std::deque<DeviceEvent>& events() const { return events_; }

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    void record(DeviceEvent::Kind kind, std::uint32_t value);

    VirtualClock& clock_;
    Wait wait_;
    std::uint32_t backlight_ = 0;
    std::uint32_t panelLed_ = 0;
    std::uint64_t beeps_ = 0;
    std::uint64_t touchBeeps_ = 0;
    std::uint64_t flushes_ = 0;
    std::deque<DeviceEvent> events_;
};

} // namespace panelsim
