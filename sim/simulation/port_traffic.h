// What went each way on each port, as the panel's exchanges on it had it: the bytes the panel
// sent and the bytes it received, kept (kept_text.h) for the expectations of every front end.
// A saved state keeps the tail of each.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "sim/base/state_stream.h"
#include "sim/simulation/kept_text.h"

namespace panelsim {

class PortTraffic {
  public:
    enum class Direction { Sent, Received };
    // Expectations read the traffic as it comes, a step or a scan at a time: 64 KiB each way
    // is hundreds of exchanges behind, and keeps a day's run with every port wired small.
    static constexpr std::size_t kKeptBytes = 64 * 1024;
    static constexpr std::size_t kSavedBytes = 16 * 1024;
    // Ports a state may name (COM1 to COM4, with room to spare).
    static constexpr std::size_t kMostPorts = 16;

    void add(std::string_view port, std::string_view sent, std::string_view received);
    // The port's traffic one way, by name in either case; an empty one for a port that has
    // carried nothing.
    const KeptText& text(std::string_view port, Direction direction) const;

    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self) {
        s.tag("traffic");
        s.entries(self.ports_, {kMostPorts, "ports' traffic", 8 + 2 * 16},
                  [&](auto& name, auto& port) {
                      s.text(name, 16);
                      KeptText::transfer(s, port.sent);
                      KeptText::transfer(s, port.received);
                  });
    }

  private:
    struct Port {
        KeptText sent{kKeptBytes, kSavedBytes};
        KeptText received{kKeptBytes, kSavedBytes};
    };
    std::map<std::string, Port> ports_; // by the name in capitals
};

} // namespace panelsim
