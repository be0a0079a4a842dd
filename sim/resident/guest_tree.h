// Read-only walks of the image's widget tree in guest memory, through the child, next and
// parent links of the widget records. The resident model's own questions about the tree (is a
// widget reachable, which link holds it) and the image-state reader (--widgets, Python's
// widgets()) walk it here, with one guard against links that loop.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/board/guest.h"

namespace panelsim {

class GuestTree {
  public:
    explicit GuestTree(Guest& guest) : guest_(guest) {}

    // How a walk ended when its visit never stopped it.
    enum class End {
        Done,   // every widget under the start was visited
        Broken, // a climb met a null parent link before it came back to the start
    };

    // Parent first, children in list order, the start widget's subtree only. visit(widget,
    // depth below the start) returns true to stop there; the walk then returns that widget,
    // else 0, and sets *end when given. Links that loop (a widget visited twice, or reached a
    // third time: once on the way down or across, once climbing back, never more in a tree)
    // and links into unmapped memory are a GuestFault.
    GuestAddress preOrder(GuestAddress start,
                          const std::function<bool(GuestAddress widget, int depth)>& visit,
                          End* end = nullptr) const;
    // Children in list order before their parent, ending after the start widget itself (its
    // subtree only, like preOrder). Same guard.
    GuestAddress postOrder(GuestAddress start,
                           const std::function<bool(GuestAddress widget)>& visit) const;

    GuestAddress parentOf(GuestAddress w) const;
    GuestAddress nextOf(GuestAddress w) const;
    GuestAddress childOf(GuestAddress w) const;

  private:
    Guest& guest_;
};

} // namespace panelsim
