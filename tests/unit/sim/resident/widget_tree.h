// Widget records in the fake guest's RAM whose message procedures log each visit.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fake_guest.h"

namespace fake {

struct Visit {
    std::string widget;
    std::uint32_t message, param1, param2;
    bool operator==(const Visit&) const = default;
};

class WidgetTree {
  public:
    explicit WidgetTree(FakeGuest& guest) : guest_(guest) {
        proc_ = guest_.code([this](const std::vector<std::uint32_t>& a) {
            const std::string& name = names_.at(a[0]);
            visits.push_back({name, a[1], a[2], a[3]});
            if (const auto hook = hooks.find(name); hook != hooks.end()) {
                hook->second();
            }
            const auto r = results.find(name);
            return r == results.end() ? 0u : r->second;
        });
    }

    // A 32-byte Widget header with all links null and the logging procedure.
    GuestAddress make(const std::string& name) {
        const GuestAddress w = guest_.ram(32);
        guest_.write32(w, 32);
        guest_.write32(w + 28, proc_);
        names_[w] = name;
        widgets_[name] = w;
        return w;
    }
    GuestAddress operator[](const std::string& name) const { return widgets_.at(name); }
    std::string nameOf(GuestAddress w) const { return w == 0 ? "-" : names_.at(w); }
    std::string parent(const std::string& n) const { return link(n, 4); }
    std::string next(const std::string& n) const { return link(n, 8); }
    std::string child(const std::string& n) const { return link(n, 12); }
    // Children of a widget in list order, names joined by spaces.
    std::string children(const std::string& n) const {
        std::string out;
        for (GuestAddress c = guest_.read32(widgets_.at(n) + 12); c != 0;
             c = guest_.read32(c + 8)) {
            out += (out.empty() ? "" : " ") + names_.at(c);
        }
        return out;
    }
    std::vector<std::string> visitOrder() const {
        std::vector<std::string> out;
        for (const auto& v : visits) {
            out.push_back(v.widget);
        }
        return out;
    }

    std::vector<Visit> visits;
    std::map<std::string, std::uint32_t> results;
    std::map<std::string, std::function<void()>> hooks;

  private:
    std::string link(const std::string& n, GuestAddress offset) const {
        return nameOf(guest_.read32(widgets_.at(n) + offset));
    }
    FakeGuest& guest_;
    GuestAddress proc_ = 0;
    std::map<GuestAddress, std::string> names_;
    std::map<std::string, GuestAddress> widgets_;
};

} // namespace fake
