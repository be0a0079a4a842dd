// The pty backend: the panel side holds the master of a fresh pseudo-terminal.
#include <optional>

#include <termios.h>

#include "sim/serial/line_sync.h"
#include "sim/serial/pseudo_terminal.h"
#include "sim/serial/pty_link.h"
#include "sim/serial/serial_backends.h"

namespace panelsim {
namespace {

class PosixPtyLine final : public PtyLine {
  public:
    explicit PosixPtyLine(const std::string& link) {
        if (!link.empty()) {
            link_.emplace(link, pty_.slavePath());
        }
    }

    const std::string& slavePath() const override { return pty_.slavePath(); }

    void configure(const SerialSettings& settings) override { validateSettings(settings); }

    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t) override {
        // Requests nobody read pile up on our own hold of the slave.
        tcflush(pty_.slave(), TCIFLUSH);
        return sync_.exchange(pty_.master(), request, timeoutMicroseconds).exchange;
    }

  private:
    PseudoTerminal pty_;
    std::optional<PtyLink> link_; // made after the pty, removed before it
    LineSync sync_;
};

} // namespace

std::unique_ptr<PtyLine> makePtyLine(const std::string& link) {
    return std::make_unique<PosixPtyLine>(link);
}

} // namespace panelsim
