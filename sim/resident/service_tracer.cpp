#include "sim/resident/service_tracer.h"

#include "sim/base/state_stream.h"

namespace panelsim {

void ServiceTracer::served(std::string_view name, std::span<const std::uint32_t> args,
                           std::uint32_t result) {
    ++served_;
    if (!on()) {
        why_.clear();
        return;
    }
    nlohmann::json event{{"kind", "service"},
                         {"name", name},
                         {"args", std::vector<std::uint32_t>(args.begin(), args.end())},
                         {"result", result}};
    if (!why_.empty()) {
        event["why"] = std::move(why_);
        why_.clear();
    }
    guest_.trace(std::move(event));
}

void ServiceTracer::note(nlohmann::json fields) {
    fields["kind"] = "resident";
    guest_.trace(std::move(fields));
}

template <typename Stream, typename Self>
void ServiceTracer::transfer(Stream& s, Self& self) {
    s.tag("service tracer");
    s.u64(self.served_);
    if constexpr (Stream::kReading) {
        self.why_.clear(); // the reason of a call in progress: none between steps
    }
}

void ServiceTracer::save(StateWriter& out) const {
    transfer(out, *this);
}

void ServiceTracer::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
