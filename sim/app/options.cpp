/*
 * Turns an argument list into either a filled run description, a one-line refusal or a text to
 * print. CLI11 first collects the values, leaving times, touches, addresses and similar forms as
 * plain text. The small parsers then convert that text one option at a time, each reporting
 * failure through its return value and an error string that the caller prefixes with the option's
 * name. The first failure ends the conversion, so a user sees one complaint per run. Rules between
 * options are split: some are declared to CLI11, while those that depend on converted values are
 * tested afterwards, which makes the order of the later blocks matter.
 */
#include "sim/app/options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <CLI/CLI.hpp>

#include "sim/base/value_text.h"
#include "sim/serial/host_address.h"
#include "sim/simulation/run_limits.h"

namespace panelsim {
namespace {

// The longest run we accept: far beyond any use, and safely inside 64-bit microseconds.
constexpr double kMaxSeconds = 1.0e9;

// Succeeds only when from_chars consumes the whole text, so "12x", " 12" and "+12" give nullopt,
// as do an empty text and a number too large for long long. A leading minus is accepted, so each
// caller has to do its own lower-bound check.
std::optional<long long> parseInteger(std::string_view text) {
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The limit is exclusive: with 320, "319" is accepted and "320" refused. As the value is below an
// int by then, the cast to int cannot lose anything.
std::optional<int> parseCoordinate(std::string_view text, int limit) {
    const auto v = parseInteger(text);
    if (!v || *v < 0 || *v >= limit) {
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

// A file option given an empty name names no file: refused rather than ignored.
CLI::Validator fileName() {
    // By CLI11's convention a validator returns its complaint, and an empty string means the value
    // is accepted. "FILE" is the type name shown in the help text.
    return {[](const std::string& text) {
                return text.empty() ? std::string("an empty file name") : std::string();
            },
            "FILE"};
}

} // namespace

std::optional<std::uint32_t> parseTickMicroseconds(const std::string& text, std::string& error) {
    const std::string range =
        std::to_string(kMinTickMicroseconds) + " to " + std::to_string(kMaxTickMicroseconds);
    const auto v = parseInteger(text);
    if (!v) {
        error = "'" + text + "' is not a whole number of microseconds (" + range + ")";
        return std::nullopt;
    }
    // The range is tested on the 64-bit value, before the cast. Otherwise 4294967396, which is
    // 2^32 + 100, would wrap to a valid-looking 100.
    if (*v < kMinTickMicroseconds || *v > kMaxTickMicroseconds) {
        error = text + " microseconds is not in " + range;
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*v);
}

// The error is written only on failure; on success it keeps whatever it held. A caller that has
// already put its own message there must therefore pass a different string, as parseTouch does.
std::optional<std::uint64_t> parseSeconds(const std::string& text, std::string& error) {
    // The same time syntax as the module's fault schedules.
    const auto microseconds = parseTimeText(text, kMaxSeconds);
    if (!microseconds) {
        error = "bad time '" + text + "' (" + std::string(kTimeTextForms) + ")";
    }
    return microseconds;
}

// "2.5:100,50,200" becomes a press at 2500000 us on (100, 50), held for 200000 us. Without the
// third field the hold time keeps the default that TouchPress gives it.
std::optional<TouchPress> parseTouch(const std::string& text, std::string& error) {
    const auto colon = text.find(':');
    // Set before anything is checked, so that every early return below leaves the same message; it
    // is cleared only once the whole text has been accepted.
    error = "bad touch '" + text + "' (T:X,Y[,MS] with 0<=X<320, 0<=Y<240)";
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    // A separate string, because parseSeconds would replace the message above with one about the
    // time alone, losing the description of the full form.
    std::string timeError;
    const auto at = parseSeconds(text.substr(0, colon), timeError);
    if (!at) {
        return std::nullopt;
    }
    std::vector<std::string> fields;
    std::stringstream rest(text.substr(colon + 1));
    for (std::string field; std::getline(rest, field, ',');) {
        fields.push_back(field);
    }
    // getline yields no empty field after a final comma, so "1:10,20," would pass as two good
    // fields without the look at the last character. An empty field in the middle, as in
    // "1:10,,20", is kept and then refused as a coordinate.
    if (fields.size() < 2 || fields.size() > 3 || text.back() == ',') {
        return std::nullopt;
    }
    TouchPress press;
    press.atMicroseconds = *at;
    const auto x = parseCoordinate(fields[0], 320);
    const auto y = parseCoordinate(fields[1], 240);
    if (!x || !y) {
        return std::nullopt;
    }
    press.x = *x;
    press.y = *y;
    if (fields.size() == 3) {
        const auto ms = parseInteger(fields[2]);
        // At most one hour, so the multiplication by 1000 below stays far inside 64 bits. Zero is
        // accepted.
        if (!ms || *ms < 0 || *ms > 3'600'000) {
            return std::nullopt;
        }
        press.holdMicroseconds = static_cast<std::uint64_t>(*ms) * 1000;
    }
    error.clear();
    return press;
}

// Splits at the first colon, so the file name may hold colons itself: "1:a:b.png" asks for
// "a:b.png" at one second. A missing file name is refused here, before the time is looked at.
std::optional<TimedShot> parseShot(const std::string& text, std::string& error) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        error = "bad screenshot request '" + text + "' (T:FILE)";
        return std::nullopt;
    }
    const auto at = parseSeconds(text.substr(0, colon), error);
    if (!at) {
        return std::nullopt;
    }
    return TimedShot{*at, text.substr(colon + 1)};
}

// Splits at the last '@', so "a@b@2" means file "a@b" at two seconds. A file name that contains
// '@' therefore needs a time after it, or its own tail is read as one. Both outputs are changed
// even when the result is false, so they are usable only after true.
bool parseStateRequest(const std::string& text, std::string& path, std::optional<std::uint64_t>& at,
                       std::string& error) {
    const auto mark = text.rfind('@');
    // Without an '@' the position is npos, and substr then takes the whole text as the path.
    path = text.substr(0, mark);
    at.reset();
    if (mark != std::string::npos) {
        const auto t = parseSeconds(text.substr(mark + 1), error);
        if (!t) {
            return false;
        }
        at = *t;
    }
    if (path.empty()) {
        error = "no file in '" + text + "' (FILE[@T])";
        return false;
    }
    return true;
}

// host and port are written only after everything has been accepted. With a bare port host is left
// alone, so the caller's default stands: "8080" sets port 8080 and keeps the loopback address
// already in RunOptions.
bool parseHttpAddress(const std::string& text, std::string& host, int& port, std::string& error) {
    error = "bad address '" + text + "' ([HOST:]PORT, PORT 0 to 65535)";
    std::string_view rest = text;
    std::string name;
    if (rest.starts_with('[')) {
        const auto close = rest.find("]:");
        // Position 1 means nothing stands between the brackets, as in "[]:80".
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        name = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 2);
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        name = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
        // An IPv6 address has to be bracketed, since its last group could not be told from a port:
        // "::1:8080" splits into "::1" and "8080" and is refused for the colons left in the name,
        // while "[::1]:8080" takes the branch above. ":8080" is refused for its empty host.
        if (name.empty() || name.find(':') != std::string::npos) {
            return false;
        }
    }
    const auto number = parseInteger(rest);
    if (!number || *number < 0 || *number > 65535) {
        return false;
    }
    if (!name.empty()) {
        host = name;
    }
    port = static_cast<int>(*number);
    error.clear();
    return true;
}

std::uint64_t RunOptions::runMicroseconds() const {
    return microseconds;
}

// Whatever follows the last colon is taken as the type, so a symbol with colons in its own name
// must be given one: "ns::x:f32" watches "ns::x" as f32. Whether the symbol exists is checked
// later, in PanelRun::watch, when the image is loaded.
std::optional<Watch> parseWatch(const std::string& text, std::string& error) {
    const std::size_t colon = text.rfind(':');
    Watch watch{text.substr(0, colon), WatchType::U32};
    if (colon != std::string::npos) {
        const auto type = watchTypeNamed(std::string_view(text).substr(colon + 1));
        if (!type) {
            error = "bad type in '" + text + "' (SYMBOL[:u8|u16|u32|i32|f32])";
            return std::nullopt;
        }
        watch.type = *type;
    }
    if (watch.symbol.empty()) {
        error = "no symbol in '" + text + "' (SYMBOL[:u8|u16|u32|i32|f32])";
        return std::nullopt;
    }
    return watch;
}

// Works in two stages. The declarations bind each option to a field or a local string, which CLI11
// fills during parse, so these must stay alive and in place until then. After that the local
// strings are converted into the fields. The option pointers are kept where a later step asks
// whether the option was given or another option refers to it.
ParseResult parseOptions(int argc, const char* const* argv) {
    CLI::App app{"panelsim: runs the panel image on an emulated Cortex-M3 inside a model of the "
                 "panel",
                 "panelsim"};
    app.set_version_flag("--version", "panelsim 1.0");
    RunOptions options;
    std::vector<std::string> touches;
    std::vector<std::string> shots;
    std::vector<std::string> watches;

    app.add_option("ELF", options.elf, "the panel image (panel_app.elf)")->required();
    std::string seconds;
    auto* secondsOption = app.add_option(
        "--seconds", seconds, "virtual time to run: seconds, or with s, ms or us (default 5)");
    std::string tick;
    auto* tickOption =
        app.add_option("--tick-us", tick,
                       "SysTick period in virtual microseconds, 100 to 10000000 (default 10000)");
    app.add_option("--com1", options.com1,
                   "what COM1 is wired to: sim (built-in module), pty, a serial device "
                   "(/dev/tty...), or tcp:HOST:PORT; or a built-in device with its settings, "
                   "TYPE[,SETTING]... (ai,address=2,0=1.5; docs/panelsim.md)");
    // Index i stands for COM(i+2), so 0 is COM2 and 2 is COM4. The array has a fixed size, so the
    // strings bound in the loop never move.
    std::array<std::string, 3> others;
    std::array<CLI::Option*, 3> otherOptions{};
    for (std::size_t i = 0; i < others.size(); ++i) {
        const std::string name = "COM" + std::to_string(i + 2);
        otherOptions[i] = app.add_option("--com" + std::to_string(i + 2), others[i],
                                         "what " + name +
                                             " is wired to, as --com1 takes it "
                                             "(unplugged unless given)");
    }
    // An option bound to a vector would otherwise go on taking the arguments after it, the ELF
    // path included. With this each use takes one value, and the option is repeated for more; the
    // other repeatable options do the same.
    app.add_option("--ai", options.ai, "fixed reading of module channel K (K=VALUE)")
        ->allow_extra_args(false);
    app.add_option("--module", options.moduleFile, "module scenario file")
        ->check(fileName())
        ->check(CLI::ExistingFile);
    app.add_option("--fault", options.faults, "module fault KIND[@T1[-T2]]")
        ->allow_extra_args(false);
    app.add_option("--touch", touches, "press at virtual time T on (X,Y), held MS ms (T:X,Y[,MS])")
        ->allow_extra_args(false);
    app.add_option("--screenshot", options.screenshot, "PNG of the screen at the end")
        ->check(fileName());
    app.add_option("--shot-at", shots, "PNG of the screen at virtual time T (T:FILE)")
        ->allow_extra_args(false);
    auto* traceOption =
        app.add_option("--trace", options.trace, "JSON-lines trace of the run")->check(fileName());
    app.add_flag("--trace-compact", options.traceCompact,
                 "write each run of ticks as one record (tools/trace_expand/trace_expand.py "
                 "writes them out again)")
        ->needs(traceOption);
    app.add_option("--console", options.console,
                   "what the image writes to its debug console (semihosting, the trace unit's "
                   "port 0), as it comes, to FILE (- for standard output)")
        ->check(fileName());
    auto* scenarioOption =
        app.add_option("--scenario", options.scenario,
                       "run the steps of a scenario file (YAML) instead of --seconds; status 1 "
                       "when a step fails")
            ->check(fileName());
    app.add_option("--junit", options.junit, "the scenario's steps as a JUnit XML report")
        ->check(fileName())
        ->needs(scenarioOption);
    app.add_option("--failure-pictures", options.failurePictures,
                   "the folder where a failed screen expectation writes its expected, actual and "
                   "diff pictures (the --junit report's folder unless given)")
        ->check(fileName())
        ->needs(scenarioOption);
    app.add_option("--profile", options.profile,
                   "guest profile by function, ticks and services to FILE (- prints it after "
                   "the summary), folded stacks for flame graphs to FILE.folded")
        ->check(fileName());
    app.add_option("--coverage", options.coverage,
                   "lcov tracefile of the image's source lines, functions and branches run")
        ->check(fileName());
    app.add_flag("--vars", options.vars, "print the process variables after each scan");
    app.add_option("--watch", watches,
                   "print a symbol's value after each scan (SYMBOL[:u8|u16|u32|i32|f32])")
        ->allow_extra_args(false);
    std::string widgetCalls = "platform";
    app.add_option("--widget-calls", widgetCalls,
                   "who serves the widget calls: platform (default) or image (its own RAM_ "
                   "functions)")
        ->check(CLI::IsMember({"platform", "image"}));
    app.add_flag("--widgets", options.widgets, "print the widget tree at the end");
    app.add_flag("--bench", options.bench, "print instruction counts and speed figures");
    app.add_flag("--realtime", options.realtime, "pace virtual time to the wall clock");
    app.add_option("--ram-seed", options.ramSeed,
                   "seed of the garbage the data regions hold before the reset routine (0: zeros)");
    std::string http;
    auto* httpOption = app.add_option(
        "--http", http,
        "serve the live view on [HOST:]PORT (loopback; implies --realtime; runs until Ctrl-C "
        "unless --seconds is given)");
    app.add_option("--http-bind", options.httpBind,
                   "listen on this address instead (0.0.0.0 for every interface)")
        ->needs(httpOption);
    std::string gdb;
    auto* gdbOption =
        app.add_option("--gdb", gdb,
                       "serve a debugger on [HOST:]PORT (loopback; the run starts halted, see "
                       "docs/debugging.md)");
    app.add_option("--gdb-bind", options.gdbBind,
                   "let the debugger server listen on this address instead")
        ->needs(gdbOption);

    auto* flashOption = app.add_option(
        "--flash", options.flash,
        "keep the user flash in FILE between runs (made, erased, when there is none)");
    std::string powerCut;
    auto* cutOption = app.add_option("--power-cut", powerCut,
                                     "cut the power at virtual time T: seconds, or with s, ms "
                                     "or us (a flash operation then in progress is left cut)");
    app.add_option("--power-cut-seed", options.powerCutSeed,
                   "seed of what a power cut leaves of a flash operation (default 1)")
        ->needs(cutOption);

    std::string saveState;
    // The check sees the whole text, so "@5" passes it; parseStateRequest is what notices that no
    // file is named.
    app.add_option("--save-state", saveState,
                   "save the whole simulation's state to FILE at virtual time T (FILE[@T]; "
                   "default: at the end)")
        ->check(fileName());
    auto* loadOption = app.add_option("--load-state", options.loadState,
                                      "go on from a state saved by --save-state (same image)")
                           ->check(fileName());
    // A replay cannot load a state, so a recording begun from one could not be started again from
    // the same point.
    auto* recordOption =
        app.add_option("--record", options.record,
                       "record every input from outside (touches, controls, the ports' replies) "
                       "with its virtual time, as JSON lines")
            ->check(fileName())
            ->excludes(loadOption);
    auto* replayOption =
        app.add_option("--replay", options.replay,
                       "run a recording again, without its peer, in fast virtual time")
            ->check(fileName())
            ->excludes(recordOption)
            ->excludes(loadOption)
            ->excludes(httpOption)
            ->excludes(flashOption)
            ->excludes(cutOption);
    // A scenario's steps decide how long the run lasts and what happens in it. In runCourse a live
    // view takes precedence over the steps, and a replay's inputs are applied only in runTimed,
    // which a scenario does not reach.
    for (auto* other : {httpOption, gdbOption, loadOption, secondsOption, replayOption}) {
        scenarioOption->excludes(other);
    }

    // CLI11 reports help and version as exceptions derived from ParseError, so their handlers have
    // to come before the general one, or both would end as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return InfoRequest{app.help()};
    } catch (const CLI::CallForVersion&) {
        // Repeats the text given to set_version_flag above; the two have to be changed together.
        return InfoRequest{"panelsim 1.0\n"};
    } catch (const CLI::ParseError& e) {
        return UsageError{e.what()};
    }

    std::string error;
    // Goes by count rather than by the text, so a port given an empty wiring is still passed on.
    // The list comes out in port order, however the options were ordered on the command line.
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (otherOptions[i]->count() > 0) {
            options.ports.emplace_back("COM" + std::to_string(i + 2), others[i]);
        }
    }
    if (tickOption->count() > 0) {
        const auto period = parseTickMicroseconds(tick, error);
        if (!period) {
            return UsageError{"--tick-us: " + error};
        }
        options.tickMicroseconds = *period;
    }
    // Kept besides the time itself because an explicit 5 seconds differs from the default: it ends
    // a live view, and it overrides the recorded end in a replay.
    options.secondsGiven = secondsOption->count() > 0;
    if (options.secondsGiven) {
        const auto us = parseSeconds(seconds, error);
        if (!us) {
            return UsageError{"--seconds: " + error};
        }
        options.microseconds = *us;
    }
    options.imageWidgetCalls = widgetCalls == "image";
    if (cutOption->count() > 0) {
        const auto at = parseSeconds(powerCut, error);
        if (!at) {
            return UsageError{"--power-cut: " + error};
        }
        options.powerCut = *at;
    }
    // A server's [HOST:]PORT: loopback unless its bind option names the address to use.
    auto listenAddress = [&](const std::string& option, const std::string& text,
                             const std::string& bind, std::string& host,
                             int& port) -> std::optional<UsageError> {
        // host and port may already be changed when the address is then refused; this does no
        // harm, as the caller returns the refusal and drops the options.
        if (!parseHttpAddress(text, host, port, error)) {
            return UsageError{option + ": " + error};
        }
        // With a bind address given, the host is not examined, since naming that address is the
        // user's consent to listen beyond loopback. A bare port tests the default host, which is
        // loopback.
        if (bind.empty() && !isLoopbackHost(host)) {
            return UsageError{option + ": " + host + " is not a loopback address; name it with " +
                              option + "-bind to listen there"};
        }
        return std::nullopt;
    };
    if (httpOption->count() > 0) {
        options.http = true;
        options.realtime = true;
        if (auto refused = listenAddress("--http", http, options.httpBind, options.httpHost,
                                         options.httpPort)) {
            return *refused;
        }
    }
    if (gdbOption->count() > 0) {
        options.gdb = true;
        if (auto refused =
                listenAddress("--gdb", gdb, options.gdbBind, options.gdbHost, options.gdbPort)) {
            return *refused;
        }
    }
    for (const auto& text : touches) {
        auto press = parseTouch(text, error);
        if (!press) {
            return UsageError{"--touch: " + error};
        }
        options.touches.push_back(*press);
    }
    // Has to follow the --http block, which sets options.http. It comes before the shots are
    // parsed, so a malformed shot is answered with this refusal too.
    if (options.http && !shots.empty()) {
        // A live run has no fixed course to take them on; the page downloads the screen.
        return UsageError{"--shot-at does not go with --http (use --screenshot, or the page's "
                          "Download PNG)"};
    }
    for (const auto& text : shots) {
        auto shot = parseShot(text, error);
        if (!shot) {
            return UsageError{"--shot-at: " + error};
        }
        options.shots.push_back(*shot);
    }
    // Must come after the ports, touches and widget calls have been filled in above. Apart from
    // the tick it compares results with their defaults, so "--com1 sim" is let through, while
    // "--tick-us 10000" is refused although it equals the default. --seconds is not in the list:
    // it may end a replay at another time than the recorded one.
    if (!options.replay.empty() &&
        (tickOption->count() > 0 || options.com1 != "sim" || !options.ports.empty() ||
         !options.ai.empty() || !options.moduleFile.empty() || !options.faults.empty() ||
         !options.touches.empty() || options.imageWidgetCalls || options.realtime)) {
        return UsageError{"--replay takes the tick, the ports, the widget calls and every input "
                          "from the recording, and runs in fast virtual time"};
    }
    // An empty string means the option was not given, as its validator has refused an empty name
    // already.
    if (!saveState.empty() &&
        !parseStateRequest(saveState, options.saveState, options.saveStateAt, error)) {
        return UsageError{"--save-state: " + error};
    }
    for (const auto& text : watches) {
        auto watch = parseWatch(text, error);
        if (!watch) {
            return UsageError{"--watch: " + error};
        }
        options.watches.push_back(*watch);
    }
    return options;
}

} // namespace panelsim
