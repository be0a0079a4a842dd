// A built-in device on a serial line on virtual time. Each byte takes its bit times at the
// port's baud and framing (wire_time.h), one after the other in each direction; the device
// gets the panel's bytes as their last bit comes in and answers at times of its own. The line
// never advances a clock: it runs what falls due up to the times its callers name, in order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/module/device.h"
#include "sim/serial/serial_line.h"
#include "sim/serial/wire_time.h"

namespace panelsim {

class BuiltInLine final : public SerialLine {
  public:
    // Bytes waiting in either direction beyond these are lost, as on a line whose receiver
    // does not keep up: a device that talks while nobody reads, or a panel that keeps writing
    // while no time passes, cannot grow the host.
    static constexpr std::size_t kMaxWaiting = 4096;
    static constexpr std::size_t kMaxSending = 4096;

    // The device must outlive the line.
    explicit BuiltInLine(Device& device);

    void configure(const SerialSettings& settings) override;
    LineClock clock() const override { return LineClock::Virtual; }
    SendResult send(std::string_view bytes, std::uint64_t nowMicroseconds,
                    std::uint64_t timeoutMicroseconds) override;
    ReceiveResult receive(const ReceiveRequest& request) override;
    std::size_t waiting(std::uint64_t nowMicroseconds) override;
    std::optional<std::uint64_t> nextDueMicroseconds() const override;
    void advanceTo(std::uint64_t nowMicroseconds) override;

    const SerialSettings& settings() const { return settings_; }
    Device& device() { return device_; }
    // Bytes lost for want of room (kMaxWaiting, kMaxSending).
    std::uint64_t lostBytes() const { return lost_; }
    // Nothing on its way in either direction, nothing held back.
    bool idle() const { return toDevice_.empty() && toPanel_.empty() && held_.empty(); }

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    struct TimedByte {
        char byte = 0;
        WireTime at; // when its last bit is in
    };
    // Bytes in the order they come in: taken from the front, added at the back. A vector and
    // the index of its front, emptied whole once all is taken (a line holds a few dozen bytes
    // at a time, and a deque costs more than they do).
    class Queue {
      public:
        using value_type = TimedByte;
        bool empty() const { return front_ == bytes_.size(); }
        std::size_t size() const { return bytes_.size() - front_; }
        const TimedByte& front() const { return bytes_[front_]; }
        const TimedByte& back() const { return bytes_.back(); }
        void pop_front() {
            if (++front_ == bytes_.size()) {
                clear();
            }
        }
        void push_back(const TimedByte& b) { bytes_.push_back(b); }
        void clear() {
            bytes_.clear();
            front_ = 0;
        }
        auto begin() const { return bytes_.begin() + static_cast<std::ptrdiff_t>(front_); }
        auto end() const { return bytes_.end(); }

      private:
        std::vector<TimedByte> bytes_;
        std::size_t front_ = 0;
    };
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    // Runs everything due up to the end of that microsecond: the panel's bytes reaching the
    // device and the device's own acts, in time order.
    void runTo(std::uint64_t microseconds);
    void runOneEventBefore(const std::optional<WireTime>& limit);
    std::optional<WireTime> nextEvent() const;
    void place(DeviceOutputs& outputs, WireTime notBefore);
    void releaseHeld(WireTime at);

    Device& device_;
    SerialSettings settings_;
    std::uint64_t byteParts_ = 0;
    Queue toDevice_;                 // sent by the panel, not yet whole at the device
    Queue toPanel_;                  // sent by the device, in order of arrival
    std::vector<DeviceOutput> held_; // until the panel gives up
    WireTime panelWireFree_;         // when the panel's last byte is out
    WireTime deviceWireFree_;        // when the device's last byte is out
    std::uint64_t lost_ = 0;
};

} // namespace panelsim
