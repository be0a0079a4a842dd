// Writes one trace record per served call, and notes on why a call failed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/board/guest.h"

namespace panelsim {

class StateReader;
class StateWriter;

class ServiceTracer {
  public:
    explicit ServiceTracer(Guest& guest) : guest_(guest) {}

    // {"kind":"service","name":…,"args":[…],"result":…} plus "why" when the call explains
    // itself (a refused text, a failed read).
    void served(std::string_view name, std::span<const std::uint32_t> args, std::uint32_t result);
    // Attaches an explanation to the next served record; a handler gives it last, after any
    // nested calls of its own.
    void explain(std::string why) { why_ = std::move(why); }
    // Drops an explanation left behind by a call that never finished (a guest fault).
    void beginCall() { why_.clear(); }
    // A record of its own kind ("resident"), for events that are not a served call.
    void note(nlohmann::json fields);

    std::uint64_t servedCount() const { return served_; }

    void save(StateWriter& out) const;
    void restore(StateReader& in);
    // Whether records are written: when not, nothing need be gathered for them.
    bool on() const { return guest_.tracing(); }

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    Guest& guest_;
    std::string why_;
    std::uint64_t served_ = 0;
};

} // namespace panelsim
