// The remote 8-channel analog-input module: what each channel reads at a given virtual time,
// which faults are scheduled, and how the module answers one request frame (its readings, as
// values or converter codes, one channel or all eight). Includes the
// module's other headers, so that this one is enough for users of the model.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/base/input_error.h"
#include "sim/module/channel_source.h"
#include "sim/module/command_forms.h"
#include "sim/module/module_answer.h"
#include "sim/module/module_config.h"
#include "sim/module/module_fault.h"
#include "sim/module/protocol.h"
#include "sim/module/scenario_file.h"

namespace panelsim {

class StateReader;
class StateWriter;

// Safe to use from a live view on another thread: every member locks.
class ModuleModel final : public AnsweringModule {
  public:
    // Time the module takes between the end of a request and its first reply byte.
    static constexpr std::uint64_t kTurnaroundMicroseconds = kModuleTurnaroundMicroseconds;

    explicit ModuleModel(ModuleConfig config = {});

    std::uint8_t address() const;
    bool checksum() const;
    std::uint64_t lateDelayMicroseconds() const override;
    void setAddress(std::uint8_t address);
    void setChecksum(bool on);

    // Channel 0..7, else InputError.
    void setChannel(std::size_t channel, ChannelSource source);
    void setChannelValue(std::size_t channel, double value);
    // Live-view forms: "K=VALUE" and "KIND[@T1[-T2]]".
    void setChannelFromText(std::string_view text);
    // Adds a scheduled fault.
    void addFault(const ScheduledFault& fault);
    // Replaces every schedule of that kind by this one.
    void setFault(const ScheduledFault& fault);
    void setFaultFromText(std::string_view text);
    // By name; an unknown name is a InputError.
    void clearFault(std::string_view name);
    void clearFaults();
    std::vector<ScheduledFault> faults() const;

    protocol::Readings sample(std::uint64_t nowMicroseconds) const;
    // A reading as the converter's code: full scale (ModuleConfig::fullScale) at 32767,
    // rounded to the nearest, clamped to -32768 .. 32767; NaN gives -32768.
    std::int16_t code(float reading) const;
    // The last request it refused (protocol::ModuleError), until read and cleared.
    std::uint8_t lastError() const;
    // The fault in force at that time; when several are, the first in ModuleFault order.
    std::optional<ModuleFault> activeFault(std::uint64_t nowMicroseconds) const;

    // Answers one request frame (its CR optional) received completely at nowMicroseconds.
    ModuleResponse respond(std::string_view frame, std::uint64_t nowMicroseconds) override;

    // The whole configuration as it stands (a live view may have changed it): answers are a
    // function of it and of the time, so nothing else needs keeping (module_model_state.cpp).
    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    CommandOutcome carryOut(const protocol::ModuleRequest& request, std::uint64_t now) const;

    mutable std::mutex mutex_;
    ModuleConfig config_;
    std::uint8_t lastError_ = 0;
    // The answer to the last read of all channels and what it was made from (readings bit for
    // bit, so that a NaN is the same reading as itself): inputs that hold still answer alike,
    // and writing eight readings out costs more than the rest of an answer. Under mutex_.
    struct LastAnswer {
        bool made = false;
        bool codes = false;
        double fullScale = 0;
        protocol::Readings readings{};
        std::string body;
    };
    mutable LastAnswer lastAnswer_;
};

} // namespace panelsim
