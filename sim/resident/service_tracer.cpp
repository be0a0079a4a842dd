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

void ServiceTracer::save(StateWriter& out) const {
    out.tag("service tracer");
    out.u64(served_);
}

void ServiceTracer::restore(StateReader& in) {
    in.tag("service tracer");
    served_ = in.u64();
    why_.clear();
}

} // namespace panelsim
