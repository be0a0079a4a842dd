// The platform's own widget calls on the image's widget records in guest memory: linking,
// pre- and post-order delivery (message procedures are guest calls), pointer capture, the
// touch beep and the null-widget procedure.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/board/guest.h"

namespace panelsim {

class StateReader;
class StateWriter;

class ServiceTracer;

class GuestWidgets {
  public:
    // A walk gives up after this many steps, a last resort for message procedures that keep
    // re-linking the tree under it; loops in the links themselves are found long before.
    static constexpr std::uint64_t kMaxWalkSteps = 100000;

    GuestWidgets(Guest& guest, ServiceTracer& tracer, std::function<void()> touchBeep);

    void setRoot(GuestAddress root) { root_ = root; }
    GuestAddress root() const { return root_; }

    void add(GuestAddress parent, GuestAddress child);
    void remove(GuestAddress widget);
    std::int32_t sendPreOrder(GuestAddress widget, std::uint32_t message, std::uint32_t param1,
                              std::uint32_t param2, bool stopOnHandled);
    // From a widget other than the root the walk covers that widget's subtree only, as the
    // pre-order walk does.
    std::int32_t sendPostOrder(GuestAddress widget, std::uint32_t message, std::uint32_t param1,
                               std::uint32_t param2, bool stopOnHandled);
    void registerNullProcedure(GuestAddress procedure) { nullProcedure_ = procedure; }
    void setTouchBeep(std::uint32_t on) { touchBeep_ = on; }

    // Calls the null-widget procedure, if one is registered; 0 otherwise.
    std::int32_t callNullProcedure(std::uint32_t message, std::uint32_t param1,
                                   std::uint32_t param2);

    GuestAddress capture() const { return capture_; }
    GuestAddress nullProcedure() const { return nullProcedure_; }
    // Throws GuestFault when the links form a loop.
    bool reachable(GuestAddress widget);

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    enum class Order { Pre, Post };
    class WalkGuard;
    using Visit = std::function<bool(GuestAddress)>;

    GuestAddress parentOf(GuestAddress w);
    GuestAddress nextOf(GuestAddress w);
    GuestAddress childOf(GuestAddress w);
    std::int32_t deliver(GuestAddress w, std::uint32_t message, std::uint32_t param1,
                         std::uint32_t param2);
    // The walks stop when visit returns true and return that widget, else 0. A loop in the
    // links is a GuestFault. A walk whose visits call no guest code is plain: it only reads, and
    // runs as GuestTree's read-only walk; the others deliver, under a WalkGuard.
    GuestAddress walk(Order order, GuestAddress start, const Visit& visit, bool plain);
    GuestAddress walkPreOrder(GuestAddress start, WalkGuard& guard, const Visit& visit);
    GuestAddress walkPostOrder(GuestAddress start, WalkGuard& guard, const Visit& visit);

    Guest& guest_;
    ServiceTracer& tracer_;
    std::function<void()> touchBeepSound_;
    GuestAddress root_ = 0;
    GuestAddress capture_ = 0;
    GuestAddress nullProcedure_ = 0;
    std::uint32_t touchBeep_ = 0;
};

} // namespace panelsim
