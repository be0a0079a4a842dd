// The panelsim command line: what one run should do, parsed with CLI11.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sim/board/board.h"
#include "sim/simulation/image_state.h"
#include "sim/simulation/touch.h"

namespace panelsim {

// A screenshot to take once virtual time reaches atMicroseconds.
struct TimedShot {
    std::uint64_t atMicroseconds = 0;
    std::string path;
};

struct RunOptions {
    std::string elf;
    std::uint64_t microseconds = 5'000'000; // --seconds
    std::uint32_t tickMicroseconds = 10'000;
    // What COM1 is wired to: a built-in device (sim, or a type with its settings) or a line
    // of the host; --ai, --module and --fault set COM1's analog-input module.
    std::string com1 = "sim";
    std::vector<std::string> ai;     // K=VALUE, handed to the module model
    std::string moduleFile;          // scenario file of the module model
    std::vector<std::string> faults; // KIND[@T1[-T2]], handed to the module model
    // --com2 to --com4: the other ports wired, in port order, each with its wiring text.
    std::vector<std::pair<std::string, std::string>> ports;
    std::vector<TouchPress> touches;
    std::string screenshot;
    std::vector<TimedShot> shots;
    std::string trace;
    bool traceCompact = false; // runs of ticks as one record each
    // --console FILE|-: the image's console text as it comes ("-": standard output).
    std::string console;
    // --scenario FILE: the run is the file's steps; --junit FILE: their report;
    // --failure-pictures DIR: where a failed screen expectation's pictures go (the report's
    // folder unless given).
    std::string scenario;
    std::string junit;
    std::string failurePictures;
    std::string profile;  // table by self cost ("-" after the summary) and FILE.folded
    std::string coverage; // lcov tracefile
    bool vars = false;
    std::vector<Watch> watches; // --watch: printed after each scan
    bool widgets = false;
    bool imageWidgetCalls = false; // --widget-calls image
    // Seed of the garbage in the data regions before the reset routine runs.
    std::uint32_t ramSeed = Board::kDefaultRamSeed;
    bool bench = false;
    bool realtime = false;
    // --seconds was given (a live view runs until Ctrl-C without it).
    bool secondsGiven = false;
    // --http [HOST:]PORT: serve the live view there (HOST is loopback unless --http-bind
    // names the address to listen on); port 0 picks a free one.
    bool http = false;
    std::string httpHost = "127.0.0.1";
    int httpPort = 0;
    std::string httpBind;
    // --save-state FILE[@T]: the state at virtual time T (none: at the end of the run).
    std::string saveState;
    std::optional<std::uint64_t> saveStateAt;
    // --load-state FILE: the run goes on from a saved state.
    std::string loadState;
    // --record FILE: every input from outside, for --replay FILE.
    std::string record;
    std::string replay;
    // --gdb [HOST:]PORT: serve a debugger there (loopback unless --gdb-bind), halted at the
    // start; port 0 picks a free one.
    bool gdb = false;
    std::string gdbHost = "127.0.0.1";
    int gdbPort = 0;
    std::string gdbBind;
    // --flash FILE: the user flash kept in that file between runs (in memory without it).
    std::string flash;
    // --power-cut T: the power goes at virtual time T; --power-cut-seed: what a cut leaves of
    // a flash operation it interrupts.
    std::optional<std::uint64_t> powerCut;
    std::uint32_t powerCutSeed = 1;

    std::uint64_t runMicroseconds() const;
};

// Bad arguments end the program with this one-line message and exit status 2.
struct UsageError {
    std::string message;
};

// --help and --version: print the text and exit 0.
struct InfoRequest {
    std::string text;
};

using ParseResult = std::variant<RunOptions, UsageError, InfoRequest>;

ParseResult parseOptions(int argc, const char* const* argv);

// The value parsers behind the options, exposed for the tests. Each returns nullopt and sets
// error on malformed text.
// A time as every time option takes it: seconds, or a number with s, ms or us; to whole
// microseconds.
std::optional<std::uint64_t> parseSeconds(const std::string& text, std::string& error);
// A SysTick period: a whole number of microseconds from 100 to 10000000.
std::optional<std::uint32_t> parseTickMicroseconds(const std::string& text, std::string& error);
std::optional<TouchPress> parseTouch(const std::string& text, std::string& error);
std::optional<TimedShot> parseShot(const std::string& text, std::string& error);
// "FILE[@T]": sets the path and, after the last '@', the time.
bool parseStateRequest(const std::string& text, std::string& path, std::optional<std::uint64_t>& at,
                       std::string& error);
// "SYMBOL[:u8|u16|u32|i32|f32]", u32 when no type is given.
std::optional<Watch> parseWatch(const std::string& text, std::string& error);
// "[HOST:]PORT", HOST a name, an IPv4 address or a bracketed IPv6 one; sets host and port.
bool parseHttpAddress(const std::string& text, std::string& host, int& port, std::string& error);

} // namespace panelsim
