// The remote 8-channel analog-input module: what each channel reads at a given virtual time,
// which faults are scheduled, and how the module answers one request frame.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/module/protocol.h"

namespace panelsim {

// Bad user input (a command-line form, a scenario or CSV file, a live-view setting): the
// message is one line that names what was wrong.
class ModuleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- Channel sources: all pure functions of virtual time ----------------------------------

struct ConstantSource {
    double value = 0.0;
};
// offset + amplitude * sin(2 pi t / period + phase)
struct SineSource {
    double amplitude = 1.0;
    double periodSeconds = 1.0;
    double offset = 0.0;
    double phaseDegrees = 0.0;
};
// Sawtooth: from 'from' to 'to' over periodSeconds, then starts again.
struct RampSource {
    double from = 0.0;
    double to = 1.0;
    double periodSeconds = 1.0;
};
// Uniform in [offset - amplitude, offset + amplitude]; a hash of (seed, time in microseconds),
// so the same time always gives the same value.
struct NoiseSource {
    double offset = 0.0;
    double amplitude = 1.0;
    std::uint64_t seed = 1;
};

enum class Interpolation { Step, Linear };

// Rows of time_s,ch0..ch7; times strictly increasing.
struct Timeline {
    struct Row {
        double timeSeconds = 0.0;
        std::array<double, protocol::kChannels> values{};
    };
    std::vector<Row> rows;
    Interpolation interpolation = Interpolation::Step;

    double valueAt(std::size_t channel, double timeSeconds) const;
};
// One channel following a column of a shared timeline.
struct TimelineSource {
    std::shared_ptr<const Timeline> timeline;
    std::size_t column = 0; // 0..7: ch0..ch7
};

using ChannelSource =
    std::variant<ConstantSource, SineSource, RampSource, NoiseSource, TimelineSource>;

double sampleSource(const ChannelSource& source, std::uint64_t nowMicroseconds);

// Reads a CSV timeline. Blank lines and lines starting with '#' are skipped; a first line
// that starts with "time" is taken as the header. Throws ModuleError "FILE:LINE: ...".
Timeline loadTimelineCsv(const std::filesystem::path& file, Interpolation interpolation);
Timeline parseTimelineCsv(std::string_view text, std::string_view fileName,
                          Interpolation interpolation);

// ---- Faults ---------------------------------------------------------------------------------

// What the module can be told to do wrong (the board's FaultKind is about guest CPU faults).
enum class ModuleFault { Silence, Late, Garbage, Truncated, WrongAddress, BadChecksum };

// Names as typed on the command line: silence, late, garbage, truncated, wrong-address,
// bad-checksum.
std::string_view faultName(ModuleFault kind);
std::optional<ModuleFault> faultFromName(std::string_view name);

// A fault active from fromMicroseconds (inclusive) to untilMicroseconds (exclusive; none
// means for ever).
struct FaultSpec {
    ModuleFault kind = ModuleFault::Silence;
    std::uint64_t fromMicroseconds = 0;
    std::optional<std::uint64_t> untilMicroseconds;

    bool activeAt(std::uint64_t nowMicroseconds) const;
};

// ---- Command-line forms -------------------------------------------------------------------

struct ChannelAssignment {
    std::size_t channel = 0;
    double value = 0.0;
};
// "K=VALUE": K in 0..7, VALUE a decimal number, nan, inf or -inf.
ChannelAssignment parseChannelAssignment(std::string_view text);
// A module address: decimal 0..255 or hex 0x00..0xFF ("010" is ten, not octal).
std::uint8_t parseModuleAddress(std::string_view text);
// "KIND", "KIND@T1" (from T1 on) or "KIND@T1-T2" (T1 inclusive to T2 exclusive), seconds of
// virtual time.
FaultSpec parseFaultSpec(std::string_view text);

// ---- The module ---------------------------------------------------------------------------

struct ModuleConfig {
    std::uint8_t address = 1;
    bool checksum = false;
    std::array<ChannelSource, protocol::kChannels> channels{};
    std::vector<FaultSpec> faults;
    // How long a "late" reply waits on a wall-clock line (pty, device); the built-in line
    // always delivers it after the panel's time-out.
    std::uint64_t lateDelayMicroseconds = 1'000'000;
};

// A scenario file (JSON, docs/protocol.md) applied over base. Throws ModuleError naming the
// file and the offending key.
ModuleConfig loadScenario(const std::filesystem::path& file, ModuleConfig base = {});
ModuleConfig parseScenario(std::string_view json, const std::filesystem::path& file,
                           ModuleConfig base = {});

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

    // Channel 0..7, else ModuleError.
    void setChannel(std::size_t channel, ChannelSource source);
    void setChannelValue(std::size_t channel, double value);
    // Live-view forms: "K=VALUE" and "KIND[@T1[-T2]]".
    void setChannelFromText(std::string_view text);
    // Adds a scheduled fault.
    void addFault(const FaultSpec& fault);
    // Replaces every schedule of that kind by this one.
    void setFault(const FaultSpec& fault);
    void setFaultFromText(std::string_view text);
    // By name; an unknown name is a ModuleError.
    void clearFault(std::string_view name);
    void clearFaults();
    std::vector<FaultSpec> faults() const;

    protocol::Readings sample(std::uint64_t nowMicroseconds) const;
    // The fault in force at that time; when several are, the first in ModuleFault order.
    std::optional<ModuleFault> activeFault(std::uint64_t nowMicroseconds) const;

    // Answers one request frame (its CR optional) received completely at nowMicroseconds.
    ModuleResponse respond(std::string_view frame, std::uint64_t nowMicroseconds);

  private:
    mutable std::mutex mutex_;
    ModuleConfig config_;
};

} // namespace panelsim
