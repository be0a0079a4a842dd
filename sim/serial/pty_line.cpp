// The pty backend: the panel side holds the master of a fresh pseudo-terminal.
#include <optional>

#include <termios.h>

#include "sim/serial/fd_line.h"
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

  protected:
    int descriptor() const override { return pty_.master(); }
    // What the panel sent and nobody read piles up on our own hold of the slave.
    void beforeSend() override { tcflush(pty_.slave(), TCIFLUSH); }

  private:
    PseudoTerminal pty_;
    std::optional<PtyLink> link_; // made after the pty, removed before it
};

} // namespace

std::unique_ptr<PtyLine> makePtyLine(const std::string& link) {
    return std::make_unique<PosixPtyLine>(link);
}

} // namespace panelsim
