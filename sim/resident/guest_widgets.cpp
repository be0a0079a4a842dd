#include "sim/resident/guest_widgets.h"

#include "sim/base/state_stream.h"

#include <unordered_map>
#include <unordered_set>

#include "sim/resident/guest_records.h"
#include "sim/resident/guest_tree.h"
#include "sim/resident/service_tracer.h"

namespace panelsim {

using widget_message::kPtrDown;
using widget_message::kPtrMove;
using widget_message::kPtrUp;

GuestWidgets::GuestWidgets(Guest& guest, ServiceTracer& tracer, std::function<void()> touchBeep)
    : guest_(guest), tracer_(tracer), touchBeepSound_(std::move(touchBeep)) {}

// Keeps one delivering walk linear. In a tree every widget is reached at most twice: on the way
// down or across, and once more when the walk climbs back through it. A third arrival means
// that the links loop, or that a message procedure re-linked the tree under the walk; the first
// time it happens the links are walked again read-only (GuestTree, which throws on a loop), and
// a loop found there is the image's fault. The step budget is the last resort against
// procedures that keep re-linking.
class GuestWidgets::WalkGuard {
  public:
    WalkGuard(GuestWidgets& widgets, Order order, GuestAddress start)
        : widgets_(widgets), order_(order), start_(start) {}

    // False when the walk must give up.
    bool arrive(GuestAddress w) {
        if (++steps_ > kMaxWalkSteps) {
            widgets_.tracer_.note(
                {{"what", "widget walk given up: message procedures keep re-linking the tree"}});
            return false;
        }
        if (++arrivals_[w] <= 2) {
            return true;
        }
        if (!checked_) {
            checked_ = true;
            widgets_.walk(
                order_, start_, [](GuestAddress) { return false; }, true);
        }
        return true;
    }

  private:
    GuestWidgets& widgets_;
    Order order_;
    GuestAddress start_;
    bool checked_ = false;
    std::uint64_t steps_ = 0;
    std::unordered_map<GuestAddress, std::uint8_t> arrivals_;
};

GuestAddress GuestWidgets::parentOf(GuestAddress w) {
    return guest_.read32(w + guest_layout::Widget::kParent);
}
GuestAddress GuestWidgets::nextOf(GuestAddress w) {
    return guest_.read32(w + guest_layout::Widget::kNext);
}
GuestAddress GuestWidgets::childOf(GuestAddress w) {
    return guest_.read32(w + guest_layout::Widget::kChild);
}

GuestAddress GuestWidgets::walk(Order order, GuestAddress start, const Visit& visit, bool plain) {
    if (plain) {
        const GuestTree tree(guest_);
        return order == Order::Pre
                   ? tree.preOrder(start, [&](GuestAddress w, int) { return visit(w); })
                   : tree.postOrder(start, visit);
    }
    WalkGuard guard(*this, order, start);
    return order == Order::Pre ? walkPreOrder(start, guard, visit)
                               : walkPostOrder(start, guard, visit);
}

GuestAddress GuestWidgets::walkPreOrder(GuestAddress start, WalkGuard& guard, const Visit& visit) {
    GuestAddress current = start;
    if (!guard.arrive(current)) {
        return 0;
    }
    if (visit(current)) {
        return current;
    }
    for (;;) {
        if (const GuestAddress child = childOf(current); child != 0) {
            current = child;
        } else {
            while (current != start && nextOf(current) == 0) {
                current = parentOf(current);
                if (current == 0 || !guard.arrive(current)) {
                    return 0;
                }
            }
            if (current == start) {
                return 0;
            }
            current = nextOf(current);
        }
        if (!guard.arrive(current)) {
            return 0;
        }
        if (visit(current)) {
            return current;
        }
    }
}

GuestAddress GuestWidgets::walkPostOrder(GuestAddress start, WalkGuard& guard, const Visit& visit) {
    // Down through first children to a widget without any; 0 when the walk gives up.
    const auto firstLeaf = [&](GuestAddress w) -> GuestAddress {
        for (GuestAddress child = childOf(w); child != 0; child = childOf(w)) {
            w = child;
            if (!guard.arrive(w)) {
                return 0;
            }
        }
        return w;
    };
    if (!guard.arrive(start)) {
        return 0;
    }
    GuestAddress current = firstLeaf(start);
    while (current != 0) {
        if (visit(current)) {
            return current;
        }
        if (current == start) {
            return 0;
        }
        if (const GuestAddress next = nextOf(current); next != 0) {
            current = guard.arrive(next) ? firstLeaf(next) : 0;
        } else {
            current = parentOf(current);
            if (current != 0 && !guard.arrive(current)) {
                return 0;
            }
        }
    }
    return 0;
}

bool GuestWidgets::reachable(GuestAddress widget) {
    if (root_ == 0 || widget == 0) {
        return false;
    }
    return walk(
               Order::Post, root_, [widget](GuestAddress w) { return w == widget; }, true) != 0;
}

void GuestWidgets::add(GuestAddress parent, GuestAddress child) {
    if (parent == 0 || child == 0) {
        tracer_.note({{"what", "WidgetAdd with a null widget ignored"}});
        return;
    }
    guest_.write32(child + guest_layout::Widget::kParent, parent);
    GuestAddress last = childOf(parent);
    if (last == 0) {
        guest_.write32(parent + guest_layout::Widget::kChild, child);
        return;
    }
    std::unordered_set<GuestAddress> seen;
    for (;;) {
        if (last == child) {
            return; // already in the list
        }
        if (!seen.insert(last).second) {
            throw GuestFault("widget links form a loop: the child list of " + hex32(parent) +
                             " comes back to " + hex32(last));
        }
        const GuestAddress next = nextOf(last);
        if (next == 0) {
            break;
        }
        last = next;
    }
    guest_.write32(last + guest_layout::Widget::kNext, child);
}

void GuestWidgets::remove(GuestAddress widget) {
    if (widget == 0) {
        tracer_.note({{"what", "WidgetRemove with a null widget ignored"}});
        return;
    }
    const GuestAddress parent = parentOf(widget);
    if (parent == 0) {
        return;
    }
    // The link that holds the widget: its list owner's first-child link or a predecessor's
    // next link.
    const GuestAddress holder = walk(
        Order::Pre, parent,
        [&](GuestAddress w) { return childOf(w) == widget || nextOf(w) == widget; }, true);
    if (holder == 0) {
        return; // not linked: removed before, or never added
    }
    const GuestAddress next = nextOf(widget);
    if (childOf(holder) == widget) {
        guest_.write32(holder + guest_layout::Widget::kChild, next);
    } else {
        guest_.write32(holder + guest_layout::Widget::kNext, next);
    }
    if (capture_ != 0 && !reachable(capture_)) {
        capture_ = 0;
    }
    guest_.write32(widget + guest_layout::Widget::kNext, 0);
}

std::int32_t GuestWidgets::deliver(GuestAddress w, std::uint32_t message, std::uint32_t param1,
                                   std::uint32_t param2) {
    const GuestAddress proc = guest_.read32(w + guest_layout::Widget::kMsgProc);
    return static_cast<std::int32_t>(guest_.call(proc, {w, message, param1, param2}));
}

std::int32_t GuestWidgets::callNullProcedure(std::uint32_t message, std::uint32_t param1,
                                             std::uint32_t param2) {
    if (nullProcedure_ == 0) {
        return 0; // nobody to deliver to
    }
    return static_cast<std::int32_t>(guest_.call(nullProcedure_, {0, message, param1, param2}));
}

std::int32_t GuestWidgets::sendPreOrder(GuestAddress widget, std::uint32_t message,
                                        std::uint32_t param1, std::uint32_t param2,
                                        bool stopOnHandled) {
    if (widget == 0) {
        return callNullProcedure(message, param1, param2);
    }
    std::int32_t result = 0;
    const GuestAddress stopped = walk(
        Order::Pre, widget,
        [&](GuestAddress w) {
            result = deliver(w, message, param1, param2);
            return stopOnHandled && result != 0;
        },
        false);
    return stopped != 0 ? result : 0;
}

std::int32_t GuestWidgets::sendPostOrder(GuestAddress widget, std::uint32_t message,
                                         std::uint32_t param1, std::uint32_t param2,
                                         bool stopOnHandled) {
    if (widget == 0) {
        return callNullProcedure(message, param1, param2);
    }
    if (message == kPtrMove || message == kPtrUp) {
        // Tracking messages go to the capture holder alone, whichever widget was named.
        if (capture_ == 0) {
            return 0;
        }
        const GuestAddress holder = capture_;
        const std::int32_t result = deliver(holder, message, param1, param2);
        if (message == kPtrUp) {
            capture_ = 0;
        }
        return result;
    }
    std::int32_t result = 0;
    const GuestAddress stopped = walk(
        Order::Post, widget,
        [&](GuestAddress w) {
            result = deliver(w, message, param1, param2);
            if (message == kPtrDown && result != 0) {
                if (touchBeep_ != 0 && touchBeepSound_) {
                    touchBeepSound_();
                }
                capture_ = reachable(w) ? w : 0;
            }
            return stopOnHandled && result != 0;
        },
        false);
    return stopped != 0 ? result : 0;
}

template <typename Stream, typename Self>
void GuestWidgets::transfer(Stream& s, Self& self) {
    s.tag("widgets");
    s.u32(self.root_);
    s.u32(self.capture_);
    s.u32(self.nullProcedure_);
    s.u32(self.touchBeep_);
}

void GuestWidgets::save(StateWriter& out) const {
    transfer(out, *this);
}

void GuestWidgets::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
