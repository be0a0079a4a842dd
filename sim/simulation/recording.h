// Recordings: every input from outside a run (touches and controls from a front end, what a
// port's peer sent back, the end of the run) with its virtual time, as JSON lines a user can
// read and edit (docs/snapshots.md); and the exchangers that record a port's exchanges and
// that play a recording back in their place.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/base/input_error.h"
#include "sim/base/output_file.h"
#include "sim/module/module_exchange.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

class VirtualClock;

// A recording that cannot be read or played; the message is one line for the user (what it
// quotes of the file has its control bytes shown as escapes).
class RecordingError : public InputError {
  public:
    using InputError::InputError;
};

inline constexpr int kRecordingFormat = 1;

// Bytes as a JSON string of one character per byte (U+0000 to U+00FF), so that a peer's
// noise survives the round trip and text stays text; and back (RecordingError for a
// character above U+00FF).
std::string bytesToText(std::string_view bytes);
std::string textToBytes(const std::string& text);

// Writes a recording line by line, each line flushed as it is written, so that it can be read
// while the run goes on and holds every input up to the moment a run is killed.
class Recorder {
  public:
    // Throws RecordingError when the file cannot be opened (OutputStream's rules). The header
    // names the image and how the run was set up.
    Recorder(const std::string& path, nlohmann::json header);
    // {"kind": ..., "t_us": ..., fields...}
    void input(std::string kind, std::uint64_t microseconds, nlohmann::json fields = {});
    // The record of one exchange on a serial line (the most frequent input, written without
    // building the object). request and reply are bytes.
    void serial(std::string_view port, std::string_view request, const SerialExchange& e,
                std::uint64_t microseconds);
    const std::string& path() const { return path_; }
    // Why inputs were lost (a full disk, a reader gone); "" while none was.
    const std::string& error() const { return out_->error(); }

  private:
    void writeLine(std::string_view line); // with its newline
    std::string path_;
    std::unique_ptr<OutputStream> out_;
    std::string line_;
};

struct Recording {
    nlohmann::json header;
    // The run's set-up from the header, checked as the command line checks its options
    // (absent: the option's default).
    std::string elfSha256;
    std::uint32_t tickMicroseconds = 10'000;
    bool imageWidgetCalls = false;
    std::vector<nlohmann::json> inputs; // in the file's order, times never decreasing
    std::optional<std::uint64_t> end;   // the "end" record's time
    // The user flash at power-on (the header's "flash"); erased when the header has none.
    std::vector<std::uint8_t> flash;
    std::uint32_t powerCutSeed = 1; // the header's "power_cut_seed"
};

// The user flash as a recording's header keeps it: [[offset, "hex"], ...], the runs of
// bytes that are not erased (0xFF); and back (RecordingError for a run that is not hex or
// lies outside the flash).
nlohmann::json flashToJson(std::span<const std::uint8_t> flash);
std::vector<std::uint8_t> flashFromJson(const nlohmann::json& runs);

// The largest recording read: some ten hours of a session at the default tick (every
// exchange is a line of about 180 bytes).
inline constexpr std::uint64_t kMaxRecordingBytes = 64ULL << 20;

// Checks a whole recording. Every field a replay uses gets the checks of its command-line
// option: tick_us a whole number from 100 to 10000000, widget_calls platform or image,
// power_cut_seed a 32-bit number, the flash's runs inside the flash, touches on the screen,
// times and durations within the longest run (1e9 s), a power cut no earlier than the control
// that asked for it, times never going backwards, nothing after the end. RecordingError
// "NAME:LINE: ..." otherwise, one line.
Recording parseRecording(std::string_view text, const std::string& name);
// The same for a file: only a regular file of at most kMaxRecordingBytes is read.
Recording readRecording(const std::string& path);

// A port's exchanges, each written to the recorder as it ends.
class RecordingExchanger final : public ModuleExchanger {
  public:
    RecordingExchanger(ModuleExchanger& inner, Recorder& recorder, std::string port)
        : inner_(inner), recorder_(recorder), port_(std::move(port)) {}
    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t nowMicroseconds) override;

  private:
    ModuleExchanger& inner_;
    Recorder& recorder_;
    std::string port_;
};

// Answers each exchange with the next one recorded for the port; a request that is not the
// recorded one, at another time, means the run has left the recording (RecordingError).
class ReplayExchanger final : public ModuleExchanger {
  public:
    ReplayExchanger(const Recording& recording, std::string port);
    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t nowMicroseconds) override;

  private:
    struct Recorded {
        std::uint64_t at;
        std::string request;
        SerialExchange exchange;
    };
    std::deque<Recorded> left_;
};

// A port's line with every call on it written to the recorder ("line" records): what the
// panel sent, and what came back and when, however the panel reads it. The module protocol's
// exchanges go past it, to the line itself: they are recorded whole ("serial").
class RecordingLine final : public SerialLine {
  public:
    RecordingLine(SerialLine& inner, Recorder& recorder, std::string port)
        : inner_(inner), recorder_(recorder), port_(std::move(port)) {}
    void configure(const SerialSettings& settings) override { inner_.configure(settings); }
    LineClock clock() const override { return inner_.clock(); }
    SendResult send(std::string_view bytes, std::uint64_t nowMicroseconds,
                    std::uint64_t timeoutMicroseconds) override;
    ReceiveResult receive(const ReceiveRequest& request) override;
    std::size_t waiting(std::uint64_t nowMicroseconds) override;
    std::optional<std::uint64_t> nextDueMicroseconds() const override {
        return inner_.nextDueMicroseconds();
    }
    void advanceTo(std::uint64_t nowMicroseconds) override { inner_.advanceTo(nowMicroseconds); }
    std::uint64_t connections() const override { return inner_.connections(); }

  private:
    SerialLine& inner_;
    Recorder& recorder_;
    std::string port_;
};

// A port's line played back from a recording: each call answered with the next "line" record
// of the port; a call that is not the recorded one (another call, other bytes sent, at
// another time) means the run has left the recording (RecordingError). Once the records are
// used up the line is silent, as an unplugged one.
class ReplayLine final : public SerialLine {
  public:
    ReplayLine(const Recording& recording, std::string port);
    void configure(const SerialSettings&) override {}
    LineClock clock() const override { return LineClock::Virtual; }
    SendResult send(std::string_view bytes, std::uint64_t nowMicroseconds,
                    std::uint64_t timeoutMicroseconds) override;
    ReceiveResult receive(const ReceiveRequest& request) override;
    std::size_t waiting(std::uint64_t nowMicroseconds) override;

  private:
    // The next record of the port, which must be this call at this time.
    nlohmann::json next(const char* call, std::uint64_t nowMicroseconds);

    std::string port_;
    std::deque<nlohmann::json> left_;
};

} // namespace panelsim
