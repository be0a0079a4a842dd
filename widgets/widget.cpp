#include "widgets/widget.h"

#include "platform/hmi_init.h"
#include "platform/widget_init.h"

extern "C" {

Widget g_sRoot = {sizeof(Widget),      nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0},
                  WidgetDefaultMsgProc};
Widget* g_pPointerWidget = nullptr;
int32_t g_bTouchBeep = 0;
WidgetMsgProc pfnNullWidgetMsgProc = nullptr;

} // extern "C"

namespace {

// The walks below follow only the tree's own links and keep nothing but the current widget, so
// a deep tree costs no stack. A visitor returns true to end the walk at the widget it was given;
// the walk then returns that widget, or null when it ran to its end. Links are read after each
// visit, so a procedure that changes the tree affects the rest of the walk.

// Parent first, children in list order; the start widget's siblings are not visited. That holds
// for a start widget without children too: the walk ends at it. Deliberately so: read word for
// word, the climb test would only stop on returning to the start, and a childless start would
// walk on into its siblings and their parents' siblings, which no caller wants from a delivery
// addressed to one widget.
template <class Visit>
Widget* walkPreOrder(Widget* start, Visit visit) {
    Widget* current = start;
    if (visit(current)) {
        return current;
    }
    for (;;) {
        if (current->child != nullptr) {
            current = current->child;
        } else {
            while (current != start && current != nullptr && current->next == nullptr) {
                current = current->parent;
            }
            if (current == start || current == nullptr) {
                return nullptr;
            }
            current = current->next;
        }
        if (visit(current)) {
            return current;
        }
    }
}

inline Widget* firstLeaf(Widget* widget) {
    while (widget->child != nullptr) {
        widget = widget->child;
    }
    return widget;
}

// Children in list order before their parent; ends after the start widget itself, so a walk
// from an inner widget covers its subtree only, like the pre-order walk.
template <class Visit>
Widget* walkPostOrder(Widget* start, Visit visit) {
    Widget* current = firstLeaf(start);
    for (;;) {
        if (visit(current)) {
            return current;
        }
        if (current == start) {
            return nullptr;
        }
        if (current->next != nullptr) {
            current = firstLeaf(current->next);
        } else {
            current = current->parent;
            if (current == nullptr) {
                return nullptr;
            }
        }
    }
}

// Inlined where it is used, so that each user keeps the code it had on its own.
__attribute__((always_inline)) inline bool reachableFromRoot(const Widget* widget) {
    return walkPostOrder(&g_sRoot, [widget](Widget* w) { return w == widget; }) != nullptr;
}

// With no procedure registered there is nothing to deliver to.
int32_t sendToNullWidget(uint32_t message, uint32_t param1, uint32_t param2) {
    const WidgetMsgProc proc = pfnNullWidgetMsgProc;
    return proc != nullptr ? proc(nullptr, message, param1, param2) : 0;
}

inline bool isPointerTracking(uint32_t message) {
    return message == MSG_PTR_MOVE || message == MSG_PTR_UP;
}

} // namespace

extern "C" {

int32_t WidgetDefaultMsgProc(Widget*, uint32_t, uint32_t, uint32_t) {
    return 0;
}

int32_t WidgetHitTest(const Widget* widget, uint32_t x, uint32_t y) {
    // Positions on the 320 x 240 screen: larger values lie off every widget.
    if (x > INT16_MAX || y > INT16_MAX) {
        return 0;
    }
    const auto px = static_cast<int32_t>(x);
    const auto py = static_cast<int32_t>(y);
    const GrRect& at = widget->position;
    return px >= at.xMin && px <= at.xMax && py >= at.yMin && py <= at.yMax ? 1 : 0;
}

int32_t WidgetIsShown(const Widget* widget) {
    return widget == &g_sRoot || reachableFromRoot(widget) ? 1 : 0;
}

int32_t WidgetInvalidate(Widget* widget) {
    if (WidgetIsShown(widget) == 0) {
        return 0;
    }
    return WidgetMessageQueueAdd(widget, MSG_PAINT, 0, 0, 0, 0) != 0 ? 1 : 0;
}

void RAM_WidgetAdd(Widget* parent, Widget* child) {
    child->parent = parent;
    Widget* last = parent->child;
    if (last == nullptr) {
        parent->child = child;
        return;
    }
    for (;;) {
        if (last == child) {
            return; // already in the list
        }
        if (last->next == nullptr) {
            break;
        }
        last = last->next;
    }
    last->next = child;
}

void RAM_WidgetRemove(Widget* widget) {
    Widget* parent = widget->parent;
    if (parent == nullptr) {
        return;
    }
    // Find whichever link holds the widget, a list owner's first-child link or a predecessor's
    // next link, so that the unlink is right wherever in the parent's subtree it sits.
    Widget* holder = walkPreOrder(
        parent, [widget](Widget* w) { return w->child == widget || w->next == widget; });
    if (holder == nullptr) {
        return; // not linked: a second removal, or never added
    }
    if (holder->child == widget) {
        holder->child = widget->next;
    } else {
        holder->next = widget->next;
    }
    if (g_pPointerWidget != nullptr && !reachableFromRoot(g_pPointerWidget)) {
        g_pPointerWidget = nullptr;
    }
    widget->next = nullptr;
}

int32_t RAM_WidgetMessageSendPreOrder(Widget* widget, uint32_t message, uint32_t param1,
                                      uint32_t param2, uint32_t stopOnHandled) {
    if (widget == nullptr) {
        return sendToNullWidget(message, param1, param2);
    }
    int32_t result = 0;
    Widget* stopped = walkPreOrder(widget, [&](Widget* w) {
        result = w->msgProc(w, message, param1, param2);
        return stopOnHandled != 0 && result != 0;
    });
    return stopped != nullptr ? result : 0;
}

int32_t RAM_WidgetMessageSendPostOrder(Widget* widget, uint32_t message, uint32_t param1,
                                       uint32_t param2, uint32_t stopOnHandled) {
    if (widget == nullptr) {
        return sendToNullWidget(message, param1, param2);
    }
    if (isPointerTracking(message)) {
        // Moves and releases belong to the widget that took the pointer, whatever was named.
        Widget* holder = g_pPointerWidget;
        if (holder == nullptr) {
            return 0;
        }
        int32_t handled = holder->msgProc(holder, message, param1, param2);
        if (message == MSG_PTR_UP) {
            g_pPointerWidget = nullptr;
        }
        return handled;
    }
    int32_t result = 0;
    Widget* stopped = walkPostOrder(widget, [&](Widget* w) {
        result = w->msgProc(w, message, param1, param2);
        if (result == 0) {
            return false;
        }
        if (message == MSG_PTR_DOWN) {
            if (g_bTouchBeep != 0) {
                hmi_Beep();
            }
            // A widget outside the shown tree must not keep the pointer.
            g_pPointerWidget = reachableFromRoot(w) ? w : nullptr;
        }
        return stopOnHandled != 0;
    });
    return stopped != nullptr ? result : 0;
}

void RAM_RegisterNullWidgetMsgProc(WidgetMsgProc proc) {
    pfnNullWidgetMsgProc = proc;
}

void RAM_hmi_TurnTouchBeep(int32_t on) {
    g_bTouchBeep = on;
}

} // extern "C"
