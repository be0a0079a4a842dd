#include "sim/simulation/port_traffic.h"

namespace panelsim {
namespace {

std::string capitals(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return out;
}

} // namespace

void PortTraffic::add(std::string_view port, std::string_view sent, std::string_view received) {
    Port& p = ports_[capitals(port)];
    p.sent.append(sent);
    p.received.append(received);
}

const KeptText& PortTraffic::text(std::string_view port, Direction direction) const {
    static const KeptText kNothing{0, 0};
    const auto p = ports_.find(capitals(port));
    if (p == ports_.end()) {
        return kNothing;
    }
    return direction == Direction::Sent ? p->second.sent : p->second.received;
}

} // namespace panelsim
