// The remote digital I/O module: eight outputs the panel switches (a relay each, say), eight
// inputs that follow their sources over virtual time, a latch pair and a counter per input,
// and its answers to the command set's digital, latch and counter commands.
//
// Edges are taken in time order: whenever the module is asked or changed at a time, what its
// inputs did since the last time is counted first (latches set, counters advanced). Times
// given must not go back; an earlier time counts nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sim/module/command_set.h"
#include "sim/module/digital_input.h"
#include "sim/module/module_answer.h"

namespace panelsim {

class StateReader;
class StateWriter;

struct DigitalIoConfig : ModuleWireConfig {
    static constexpr unsigned kChannels = protocol::kDigitalChannels;
    std::array<DigitalSource, kChannels> inputs{};
    std::uint16_t outputs = 0;                       // at power-on
    std::array<std::uint32_t, kChannels> counters{}; // at power-on
};

// Belongs to one thread.
class DigitalIoModel final : public AnsweringModule {
  public:
    static constexpr unsigned kChannels = DigitalIoConfig::kChannels;

    // InputError for a source that is not valid.
    explicit DigitalIoModel(DigitalIoConfig config = {});

    const ModuleWireConfig& wire() const { return config_; }
    ModuleWireConfig& wire() { return config_; }

    // Answers one request frame (its CR optional) received whole at nowMicroseconds.
    ModuleResponse respond(std::string_view frame, std::uint64_t nowMicroseconds) override;
    std::uint64_t lateDelayMicroseconds() const override { return config_.lateDelayMicroseconds; }

    // Input K follows source from now on; a level that changes now is an edge now. A pulse
    // given here starts now (its startMicroseconds is taken from now). InputError for a
    // channel past 7 or a source that is not valid.
    void setInput(unsigned channel, DigitalSource source, std::uint64_t nowMicroseconds);
    // Presets counter K (its overflow flag stays).
    void setCounter(unsigned channel, std::uint32_t value, std::uint64_t nowMicroseconds);

    // What it holds at now (edges counted up to now).
    std::uint16_t outputs() const { return outputs_; }
    std::uint16_t inputs(std::uint64_t nowMicroseconds);
    std::uint16_t onLatch(std::uint64_t nowMicroseconds);
    std::uint16_t offLatch(std::uint64_t nowMicroseconds);
    std::uint32_t counter(unsigned channel, std::uint64_t nowMicroseconds);
    bool overflowed(unsigned channel, std::uint64_t nowMicroseconds);
    std::uint8_t lastError() const { return lastError_; }
    const DigitalSource& source(unsigned channel) const { return config_.inputs.at(channel); }

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    // Counts what the inputs did up to now.
    void advance(std::uint64_t now);
    void edge(unsigned channel, const Edges& edges);
    CommandOutcome carryOut(const protocol::ModuleRequest& request, std::uint64_t now);

    DigitalIoConfig config_;
    std::uint16_t outputs_ = 0;
    std::uint16_t onLatch_ = 0;
    std::uint16_t offLatch_ = 0;
    std::array<std::uint32_t, kChannels> counters_{};
    std::uint16_t overflow_ = 0;
    std::uint8_t lastError_ = 0;
    std::uint64_t countedUpTo_ = 0; // edges after this time are still to be counted
};

} // namespace panelsim
