// The pty backend: the panel side holds the master of a fresh pseudo-terminal.
#include <termios.h>

#include "sim/serial/fd_io.h"
#include "sim/serial/pseudo_terminal.h"
#include "sim/serial/serial_backends.h"

namespace panelsim {
namespace {

class PosixPtyLine final : public PtyLine {
  public:
    const std::string& slavePath() const override { return pty_.slavePath(); }

    void configure(const SerialSettings& settings) override { validateSettings(settings); }

    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t) override {
        // Stale bytes: requests nobody read, replies that came after an earlier time-out.
        tcflush(pty_.slave(), TCIFLUSH);
        discardPending(pty_.master());
        return exchangeOnDescriptor(pty_.master(), request, timeoutMicroseconds).exchange;
    }

  private:
    PseudoTerminal pty_;
};

} // namespace

std::unique_ptr<PtyLine> makePtyLine() {
    return std::make_unique<PosixPtyLine>();
}

} // namespace panelsim
