// The remote analog-output module: four outputs the panel sets within the module's range, read
// back as set, and its answers to the command set's analog-output commands.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sim/module/command_set.h"
#include "sim/module/module_answer.h"

namespace panelsim {

class StateReader;
class StateWriter;

struct AnalogOutputConfig : ModuleWireConfig {
    static constexpr unsigned kChannels = protocol::kAnalogOutputs;
    // What an output can be set to, both ends included (volts, say).
    double low = 0.0;
    double high = 10.0;
    std::array<float, kChannels> outputs{}; // at power-on, within the range
};

// Belongs to one thread.
class AnalogOutputModel final : public AnsweringModule {
  public:
    static constexpr unsigned kChannels = AnalogOutputConfig::kChannels;

    // InputError for a range that is empty or not finite, or a power-on value outside it.
    explicit AnalogOutputModel(AnalogOutputConfig config = {});

    const ModuleWireConfig& wire() const { return config_; }
    ModuleWireConfig& wire() { return config_; }
    double low() const { return config_.low; }
    double high() const { return config_.high; }

    // Answers one request frame (its CR optional) received whole at nowMicroseconds. A value
    // outside the range, or one that is no number, is refused: the output keeps its value.
    ModuleResponse respond(std::string_view frame, std::uint64_t nowMicroseconds) override;
    std::uint64_t lateDelayMicroseconds() const override { return config_.lateDelayMicroseconds; }

    float output(unsigned channel) const { return outputs_.at(channel); }
    const std::array<float, kChannels>& outputs() const { return outputs_; }
    std::uint8_t lastError() const { return lastError_; }

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    CommandOutcome carryOut(const protocol::ModuleRequest& request);

    AnalogOutputConfig config_;
    std::array<float, kChannels> outputs_{};
    std::uint8_t lastError_ = 0;
};

} // namespace panelsim
