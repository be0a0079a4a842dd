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
    guest_.traceService(name, args, result, why_);
    why_.clear();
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
