// The remote 8-channel analog-input module: what each channel reads at a given virtual time,
// which faults are scheduled, and how the module answers one request frame. Includes the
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
#include "sim/module/module_config.h"
#include "sim/module/module_fault.h"
#include "sim/module/protocol.h"
#include "sim/module/scenario_file.h"

namespace panelsim {

class StateReader;
class StateWriter;

// What the module sends back for one request: nothing (silence), or bytes after its
// turnaround. late: the reply is to come after the panel has given up.
struct ModuleResponse {
    std::string bytes;
    bool late = false;
    std::optional<ModuleFault> fault; // the fault that shaped this response, if any
};

// Safe to use from a live view on another thread: every member locks.
class ModuleModel {
  public:
    // Time the module takes between the end of a request and its first reply byte.
    static constexpr std::uint64_t kTurnaroundMicroseconds = 100;

    explicit ModuleModel(ModuleConfig config = {});

    std::uint8_t address() const;
    bool checksum() const;
    std::uint64_t lateDelayMicroseconds() const;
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
    // The fault in force at that time; when several are, the first in ModuleFault order.
    std::optional<ModuleFault> activeFault(std::uint64_t nowMicroseconds) const;

    // Answers one request frame (its CR optional) received completely at nowMicroseconds.
    ModuleResponse respond(std::string_view frame, std::uint64_t nowMicroseconds);

    // The whole configuration as it stands (a live view may have changed it): answers are a
    // function of it and of the time, so nothing else needs keeping (module_model_state.cpp).
    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    protocol::Readings sampleLocked(std::uint64_t nowMicroseconds) const;
    std::optional<ModuleFault> activeFaultLocked(std::uint64_t nowMicroseconds) const;
    // The reply to readings, the last one kept: inputs that hold still answer alike, and
    // writing eight readings out costs more than the rest of an answer.
    const std::string& encodedReply(std::uint8_t address, const protocol::Readings& readings,
                                    bool withChecksum);

    mutable std::mutex mutex_;
    ModuleConfig config_;
    struct LastReply {
        std::uint8_t address = 0;
        bool withChecksum = false;
        protocol::Readings readings{};
        std::string bytes; // empty until a reply is encoded
    };
    LastReply lastReply_;
};

} // namespace panelsim
