#include "sim/resident/guest_widgets.h"

#include "sim/resident/guest_records.h"
#include "sim/resident/service_tracer.h"

namespace panelsim {

using widget_message::kPtrDown;
using widget_message::kPtrMove;
using widget_message::kPtrUp;

GuestWidgets::GuestWidgets(Guest& guest, ServiceTracer& tracer, std::function<void()> touchBeep)
    : guest_(guest), tracer_(tracer), touchBeepSound_(std::move(touchBeep)) {}

bool GuestWidgets::step(std::uint64_t& steps) {
    if (++steps <= kMaxWalkSteps) {
        return true;
    }
    tracer_.note({{"what", "widget walk given up: the tree's links form a loop"}});
    return false;
}

GuestAddress GuestWidgets::walkPreOrder(GuestAddress start,
                                        const std::function<bool(GuestAddress)>& visit) {
    std::uint64_t steps = 0;
    GuestAddress current = start;
    if (visit(current)) {
        return current;
    }
    for (;;) {
        if (!step(steps)) {
            return 0;
        }
        if (const GuestAddress child = childOf(current); child != 0) {
            current = child;
        } else {
            while (current != start && current != 0 && nextOf(current) == 0) {
                if (!step(steps)) {
                    return 0;
                }
                current = parentOf(current);
            }
            if (current == start || current == 0) {
                return 0;
            }
            current = nextOf(current);
        }
        if (visit(current)) {
            return current;
        }
    }
}

GuestAddress GuestWidgets::firstLeaf(GuestAddress w) {
    std::uint64_t steps = 0;
    for (GuestAddress child = childOf(w); child != 0 && step(steps); child = childOf(w)) {
        w = child;
    }
    return w;
}

GuestAddress GuestWidgets::walkPostOrder(GuestAddress start,
                                         const std::function<bool(GuestAddress)>& visit) {
    std::uint64_t steps = 0;
    GuestAddress current = firstLeaf(start);
    for (;;) {
        if (visit(current)) {
            return current;
        }
        if (current == start || !step(steps)) {
            return 0;
        }
        if (const GuestAddress next = nextOf(current); next != 0) {
            current = firstLeaf(next);
        } else {
            current = parentOf(current);
            if (current == 0) {
                return 0;
            }
        }
    }
}

bool GuestWidgets::reachable(GuestAddress widget) {
    if (root_ == 0 || widget == 0) {
        return false;
    }
    return walkPostOrder(root_, [widget](GuestAddress w) { return w == widget; }) != 0;
}

void GuestWidgets::add(GuestAddress parent, GuestAddress child) {
    if (parent == 0 || child == 0) {
        tracer_.note({{"what", "WidgetAdd with a null widget ignored"}});
        return;
    }
    guest_.write32(child + widget_field::kParent, parent);
    GuestAddress last = childOf(parent);
    if (last == 0) {
        guest_.write32(parent + widget_field::kChild, child);
        return;
    }
    std::uint64_t steps = 0;
    for (;;) {
        if (last == child) {
            return; // already in the list
        }
        const GuestAddress next = nextOf(last);
        if (next == 0) {
            break;
        }
        if (!step(steps)) {
            return;
        }
        last = next;
    }
    guest_.write32(last + widget_field::kNext, child);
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
    const GuestAddress holder = walkPreOrder(
        parent, [&](GuestAddress w) { return childOf(w) == widget || nextOf(w) == widget; });
    if (holder == 0) {
        return; // not linked: removed before, or never added
    }
    const GuestAddress next = nextOf(widget);
    if (childOf(holder) == widget) {
        guest_.write32(holder + widget_field::kChild, next);
    } else {
        guest_.write32(holder + widget_field::kNext, next);
    }
    if (capture_ != 0 && !reachable(capture_)) {
        capture_ = 0;
    }
    guest_.write32(widget + widget_field::kNext, 0);
}

std::int32_t GuestWidgets::deliver(GuestAddress w, std::uint32_t message, std::uint32_t param1,
                                   std::uint32_t param2) {
    const GuestAddress proc = guest_.read32(w + widget_field::kMsgProc);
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
    const GuestAddress stopped = walkPreOrder(widget, [&](GuestAddress w) {
        result = deliver(w, message, param1, param2);
        return stopOnHandled && result != 0;
    });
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
    const GuestAddress stopped = walkPostOrder(widget, [&](GuestAddress w) {
        result = deliver(w, message, param1, param2);
        if (message == kPtrDown && result != 0) {
            if (touchBeep_ != 0 && touchBeepSound_) {
                touchBeepSound_();
            }
            capture_ = reachable(w) ? w : 0;
        }
        return stopOnHandled && result != 0;
    });
    return stopped != 0 ? result : 0;
}

} // namespace panelsim
