// The built-in module model as a serial line on virtual time. The line never advances the
// clock itself: the caller adds elapsedMicroseconds.
#pragma once

#include <memory>
#include <string_view>

#include "sim/module/module_model.h"
#include "sim/serial/serial_backends.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

// Timing of one exchange, from the request's first byte: the request's bytes, then
// ModuleModel::kTurnaroundMicroseconds, then the reply's bytes, each byte (1 + data + parity +
// stop) bits at the baud. The time-out counts from the same start; a reply not complete by
// then gives timedOut, elapsed = the time-out, and the bytes that did arrive.
class ModelLine : public SerialLine {
  public:
    explicit ModelLine(ModuleModel& model);
    void configure(const SerialSettings& settings) override;
    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t nowMicroseconds) override;
    const SerialSettings& settings() const { return settings_; }

  private:
    ModuleModel& model_;
    SerialSettings settings_;
};

// The built-in module on virtual time: the request's bytes, the module's turnaround and the
// reply's bytes are timed at the configured baud. The model must outlive the line.
std::unique_ptr<SerialLine> makeModelLine(ModuleModel& model);

// "sim" or its synonym "model" (the built-in module, model must be given), or any line of
// the host (openHostLine, which hears notice). Throws SerialError.
OpenedLine openSerialLine(std::string_view where, ModuleModel* model, LineNotice notice = {});

} // namespace panelsim
