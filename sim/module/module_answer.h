// What every module of the command set does alike, whatever its type: it answers only its own
// address, keeps to its checksum mode, notes its last error, serves the last-error commands
// and lets its scheduled faults shape the answer. A type adds its own commands (carryOut).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/base/state_stream.h"
#include "sim/module/command_set.h"
#include "sim/module/module_fault.h"

namespace panelsim {

// The settings every module has.
struct ModuleWireConfig {
    // The longest delay of a late reply a scenario may ask for: an hour.
    static constexpr std::uint64_t kMaxLateDelayMicroseconds = 3'600'000'000;

    std::uint8_t address = 1;
    bool checksum = false;
    std::vector<ScheduledFault> faults;
    // How long a "late" reply waits on a wall-clock line (pty, device); the built-in line
    // always delivers it after the panel's time-out.
    std::uint64_t lateDelayMicroseconds = 1'000'000;
};

// What the module sends back for one request: nothing (silence), or bytes after its
// turnaround. late: the reply is to come after the panel has given up.
struct ModuleResponse {
    std::string bytes;
    bool late = false;
    std::optional<ModuleFault> fault; // the fault that shaped this response, if any
};

// Time a module takes between the end of a request and its first reply byte.
inline constexpr std::uint64_t kModuleTurnaroundMicroseconds = 100;

// A type's answer to one of its commands: the reply's body, or a refusal and why.
struct CommandOutcome {
    std::optional<std::string> body;
    protocol::ModuleError error = protocol::ModuleError::None;

    static CommandOutcome reply(std::string body) { return {std::move(body), {}}; }
    static CommandOutcome refuse(protocol::ModuleError why) { return {std::nullopt, why}; }
};
using CommandHandler = std::function<CommandOutcome(const protocol::ModuleRequest&)>;

// A module of the command set as a byte stream's server drives it (module_server.h): one
// frame answered at a time.
class AnsweringModule {
  public:
    virtual ~AnsweringModule() = default;
    // Answers one request frame (its CR optional) received whole at nowMicroseconds.
    virtual ModuleResponse respond(std::string_view frame, std::uint64_t nowMicroseconds) = 0;
    // How long a late reply waits on the wall clock.
    virtual std::uint64_t lateDelayMicroseconds() const = 0;

  protected:
    AnsweringModule() = default;
    AnsweringModule(const AnsweringModule&) = default;
    AnsweringModule(AnsweringModule&&) = default;
    AnsweringModule& operator=(const AnsweringModule&) = default;
    AnsweringModule& operator=(AnsweringModule&&) = default;
};

// The fault in force at that time; when several are, the first in ModuleFault order.
std::optional<ModuleFault> activeFault(const std::vector<ScheduledFault>& faults,
                                       std::uint64_t nowMicroseconds);

// Answers one request frame (its CR optional) received whole at nowMicroseconds. A frame for
// another module, or one the module cannot read, gets no answer; one for this module with a
// wrong checksum, or without one while checksums are on, none either, but the module notes
// the error. A command the type does not carry out (carryOut gives no body) is refused
// ("AA!") and its error noted. Faults shape what would be sent; a command has been carried
// out whatever happens to its answer.
ModuleResponse answerFrame(std::string_view frame, std::uint64_t nowMicroseconds,
                           const ModuleWireConfig& wire, std::uint8_t& lastError,
                           const CommandHandler& carryOut);

// Checks the arguments of a request: exactly `count` of them. Most commands take a channel
// first: channel() reads it and refuses one past `channels`.
struct ArgumentCheck {
    const protocol::ModuleRequest& request;
    bool count(std::size_t wanted) const { return request.arguments.size() == wanted; }
    // The channel in argument i, or the error that refuses it (BadValue for a malformed one,
    // NoChannel for one the module lacks).
    std::optional<unsigned> channel(std::size_t i, unsigned channels,
                                    protocol::ModuleError& why) const;
};

// The common settings in a saved state, for a type's own transfer (sim/base/state_stream.h).
template <typename Stream, typename Wire>
void transferWireConfig(Stream& s, Wire& wire) {
    s.u8(wire.address);
    s.boolean(wire.checksum);
    s.sequence(wire.faults, {1'000'000, "module faults", 18}, [&](auto& f) {
        s.enumeration(f.kind, ModuleFault::BadChecksum, "module fault");
        s.u64(f.fromMicroseconds);
        s.optionalU64(f.untilMicroseconds);
    });
    s.u64(wire.lateDelayMicroseconds,
          atMost(ModuleWireConfig::kMaxLateDelayMicroseconds, "late reply delay"));
}

} // namespace panelsim
