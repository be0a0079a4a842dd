// The panelsim command line: what one run should do, parsed with CLI11.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/board/board.h"
#include "sim/simulation/touch.h"

namespace panelsim {

// A screenshot to take once virtual time reaches atMicroseconds.
struct TimedShot {
    std::uint64_t atMicroseconds = 0;
    std::string path;
};

struct RunOptions {
    std::string elf;
    double seconds = 5.0;
    std::uint32_t tickMicroseconds = 10'000;
    std::string com1 = "sim";
    std::vector<std::string> ai;     // K=VALUE, handed to the module model
    std::string moduleFile;          // scenario file of the module model
    std::vector<std::string> faults; // KIND[@T1[-T2]], handed to the module model
    std::vector<TouchPress> touches;
    std::string screenshot;
    std::vector<TimedShot> shots;
    std::string trace;
    bool vars = false;
    bool widgets = false;
    bool bench = false;
    bool realtime = false;
    // Seed of the garbage in the data regions before the reset routine runs.
    std::uint32_t ramSeed = Board::kDefaultRamSeed;
    // Who serves the widget slots: "resident" (the platform model) or "image" (its RAM_ code).
    std::string widgetCalls = "resident";
    // --seconds was given (a live view runs until Ctrl-C without it).
    bool secondsGiven = false;
    // --http [HOST:]PORT: serve the live view there (HOST is loopback unless --http-bind
    // names the address to listen on); port 0 picks a free one.
    bool http = false;
    std::string httpHost = "127.0.0.1";
    int httpPort = 0;
    std::string httpBind;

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
std::optional<std::uint64_t> parseSeconds(const std::string& text, std::string& error);
std::optional<TouchPress> parseTouch(const std::string& text, std::string& error);
std::optional<TimedShot> parseShot(const std::string& text, std::string& error);
// "[HOST:]PORT", HOST a name, an IPv4 address or a bracketed IPv6 one; sets host and port.
bool parseHttpAddress(const std::string& text, std::string& host, int& port, std::string& error);

} // namespace panelsim
