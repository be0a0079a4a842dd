// The LCD idle hook: once the image registers a procedure with hmi_LCDIdleSetCallback, the
// panel goes idle after the registered time without a touch (the backlight dims and the
// procedure is called with 1), and the next touch wakes it (the backlight comes back, the
// procedure is called with 0, and that touch's press goes to no widget).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/board/guest.h"

namespace panelsim {

class StateReader;
class StateWriter;

class LcdIdle {
  public:
    static constexpr std::uint32_t kDefaultSeconds = 60;
    static constexpr std::uint32_t kMaxSeconds = 86400;
    // An idle panel's backlight: the level the image set, divided by this.
    static constexpr std::uint32_t kDimDivisor = 8;
    // What hmi_LCDIdleSetCallback answers.
    static constexpr std::int32_t kSet = 0;
    static constexpr std::int32_t kBadSeconds = -2;

    // The registration: a procedure (null switches idle handling off and wakes an idle panel)
    // and the seconds without a touch (0: the default). The time counts from now.
    std::int32_t set(GuestAddress procedure, std::uint32_t seconds, std::uint64_t now);

    bool armed() const { return procedure_ != 0; }
    bool idle() const { return idle_; }
    GuestAddress procedure() const { return procedure_; }
    std::uint64_t idleMicroseconds() const { return idleMicroseconds_; }
    // When the panel goes idle unless a touch comes first; none while off or idle.
    std::optional<std::uint64_t> deadline() const;
    // Goes idle when the deadline has come; true when it did just now.
    bool goIdleAt(std::uint64_t now);
    // The level the backlight shows for the level the image set.
    std::uint32_t shownBacklight(std::uint32_t level) const {
        return idle_ ? level / kDimDivisor : level;
    }

    // What a touch from the screen does.
    enum class Touch {
        Deliver, // to the widget tree, as ever
        Wake,    // woke the panel: not delivered
        Swallow  // the rest of the press that woke it: not delivered
    };
    // message: 2 down, 3 move, 4 up (as the pointer messages).
    Touch touch(std::uint32_t message, std::uint64_t now);

    void save(StateWriter& out) const;
    void restore(StateReader& in);
    // Whether the image has registered a procedure; a hook that is off behaves as a fresh
    // panel's whatever its time, so a state needs nothing of it.
    bool inUse() const { return armed(); }

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);

    GuestAddress procedure_ = 0;
    std::uint64_t idleMicroseconds_ = std::uint64_t{kDefaultSeconds} * 1'000'000;
    std::uint64_t lastActivity_ = 0;
    bool idle_ = false;
    bool swallowing_ = false; // until the up of the press that woke the panel
};

} // namespace panelsim
