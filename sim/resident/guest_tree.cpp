#include "sim/resident/guest_tree.h"

#include <unordered_map>
#include <unordered_set>

#include "sim/resident/guest_layout.h"

namespace panelsim {

namespace {

// Counts arrivals at each widget: in a tree none is reached more than twice by one walk (on
// the way down or across, and climbing back), nor visited more than once.
class LoopGuard {
  public:
    LoopGuard(const char* order, GuestAddress start) : order_(order), start_(start) {}
    void arrive(GuestAddress w) {
        if (++arrivals_[w] > 2) {
            loop(w);
        }
    }
    void visit(GuestAddress w) {
        if (!visited_.insert(w).second) {
            loop(w);
        }
    }

  private:
    [[noreturn]] void loop(GuestAddress w) const {
        throw GuestFault("widget links form a loop: " + hex32(w) + " is reached again in the " +
                         order_ + "-order walk from " + hex32(start_));
    }
    const char* order_;
    GuestAddress start_;
    std::unordered_map<GuestAddress, std::uint8_t> arrivals_;
    std::unordered_set<GuestAddress> visited_;
};

} // namespace

GuestAddress GuestTree::parentOf(GuestAddress w) const {
    return guest_.read32(w + guest_layout::Widget::kParent);
}
GuestAddress GuestTree::nextOf(GuestAddress w) const {
    return guest_.read32(w + guest_layout::Widget::kNext);
}
GuestAddress GuestTree::childOf(GuestAddress w) const {
    return guest_.read32(w + guest_layout::Widget::kChild);
}

GuestAddress GuestTree::preOrder(GuestAddress start,
                                 const std::function<bool(GuestAddress, int)>& visit,
                                 End* end) const {
    LoopGuard guard("pre", start);
    if (end != nullptr) {
        *end = End::Done;
    }
    GuestAddress current = start;
    int depth = 0;
    guard.arrive(current);
    guard.visit(current);
    if (visit(current, depth)) {
        return current;
    }
    for (;;) {
        if (const GuestAddress child = childOf(current); child != 0) {
            current = child;
            ++depth;
        } else {
            while (current != start && nextOf(current) == 0) {
                current = parentOf(current);
                --depth;
                if (current == 0 || depth < 0) {
                    if (end != nullptr) {
                        *end = End::Broken;
                    }
                    return 0;
                }
                guard.arrive(current);
            }
            if (current == start) {
                return 0;
            }
            current = nextOf(current);
        }
        guard.arrive(current);
        guard.visit(current);
        if (visit(current, depth)) {
            return current;
        }
    }
}

GuestAddress GuestTree::postOrder(GuestAddress start,
                                  const std::function<bool(GuestAddress)>& visit) const {
    LoopGuard guard("post", start);
    const auto firstLeaf = [&](GuestAddress w) {
        for (GuestAddress child = childOf(w); child != 0; child = childOf(w)) {
            w = child;
            guard.arrive(w);
        }
        return w;
    };
    guard.arrive(start);
    GuestAddress current = firstLeaf(start);
    while (current != 0) {
        guard.visit(current);
        if (visit(current)) {
            return current;
        }
        if (current == start) {
            return 0;
        }
        if (const GuestAddress next = nextOf(current); next != 0) {
            guard.arrive(next);
            current = firstLeaf(next);
        } else {
            current = parentOf(current);
            if (current != 0) {
                guard.arrive(current);
            }
        }
    }
    return 0;
}

} // namespace panelsim
