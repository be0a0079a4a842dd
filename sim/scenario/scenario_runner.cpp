#include "sim/scenario/scenario_runner.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "sim/base/input_error.h"
#include "sim/base/value_text.h"
#include "sim/board/fault_report.h"
#include "sim/display/frame_buffer.h"
#include "sim/module/module_fault.h"
#include "sim/module/module_model.h"
#include "sim/resident/resident_firmware.h"
#include "sim/simulation/simulation.h"

namespace panelsim::scenario {

namespace {

// Slices of virtual time between looks at an interrupt.
constexpr std::uint64_t kSliceMicroseconds = 100'000;
constexpr std::size_t kShownBytes = 200;
// Each port's traffic kept for expectations, each way.
constexpr std::size_t kKeptTraffic = 1 << 20;

// Appends to a port's traffic, dropping the oldest megabyte past two.
void keep(std::string& traffic, std::size_t& cursor, std::string_view more) {
    traffic += more;
    if (traffic.size() > 2 * kKeptTraffic) {
        const std::size_t drop = traffic.size() - kKeptTraffic;
        traffic.erase(0, drop);
        cursor -= std::min(cursor, drop);
    }
}

// The tail of a text on one line, quoted, control bytes as escapes.
std::string shown(std::string_view text) {
    std::string out = "'";
    if (text.size() > kShownBytes) {
        out += "...";
        text = text.substr(text.size() - kShownBytes);
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return text;
}

const std::string* argument(const Control& c, const std::string& name) {
    for (const auto& [key, value] : c.arguments) {
        if (key == name) {
            return &value.text;
        }
    }
    return nullptr;
}

} // namespace

ScenarioRunner::ScenarioRunner(Simulation& sim, const Scenario& scenario,
                               std::filesystem::path folder, std::string file)
    : sim_(sim), scenario_(scenario), folder_(std::move(folder)), file_(std::move(file)) {
    sim_.subscribe([this](const SimulationEvent& e) {
        if (watching_ &&
            (e.kind == SimulationEvent::Kind::Scan || e.kind == SimulationEvent::Kind::Console ||
             e.kind == SimulationEvent::Kind::SerialExchange)) {
            woken_ = true;
            sim_.stop();
        }
    });
}

void ScenarioRunner::check() const {
    std::set<std::string> names;
    if (const auto table = sim_.variableTable()) {
        for (const auto& v : sim_.variables()) {
            names.insert(v.name);
        }
    }
    const auto fail = [&](int line, const std::string& message) {
        throw InputError(file_ + ":" + std::to_string(line) + ": " + message);
    };
    const auto checkNames = [&](const Step& step, const auto& variables) {
        for (const auto& [name, value] : variables) {
            if (!names.contains(name)) {
                fail(step.line, "the image has no process variable " + name);
            }
        }
    };
    for (const Step& step : scenario_.steps) {
        if (const auto* u = std::get_if<RunUntil>(&step.action)) {
            checkNames(step, u->variables);
        } else if (const auto* e = std::get_if<ExpectVariables>(&step.action)) {
            checkNames(step, e->variables);
        } else if (const auto* c = std::get_if<Control>(&step.action)) {
            if (upper(c->port) != "COM1" || sim_.module() == nullptr) {
                fail(step.line, "no built-in device on " + c->port);
            }
            try {
                // A dry run on the arguments: the same checks as the real one.
                static_cast<void>(control(*c));
            } catch (const InputError& error) {
                fail(step.line, error.what());
            }
        } else if (const auto* t = std::get_if<ExpectText>(&step.action)) {
            if (t->source != ExpectText::Source::Console && upper(t->port) != "COM1") {
                fail(step.line, "no port " + t->port + " is wired");
            }
        }
    }
}

// Checks a control of the built-in module on COM1; its line for a report.
std::string ScenarioRunner::control(const Control& c) const {
    const auto need = [&](const char* name) -> const std::string& {
        const std::string* v = argument(c, name);
        if (v == nullptr) {
            throw InputError("the control " + c.name + " needs '" + name + "'");
        }
        return *v;
    };
    const auto known = [&](std::initializer_list<const char*> allowed) {
        for (const auto& [key, value] : c.arguments) {
            if (std::none_of(allowed.begin(), allowed.end(),
                             [&](const char* a) { return key == a; })) {
                throw InputError("the control " + c.name + " has no argument '" + key + "'");
            }
        }
    };
    if (c.name == "channel") {
        known({"channel", "value"});
        const std::string& k = need("channel");
        const std::optional<double> channel = parseValueText(k);
        if (!channel || *channel < 0 || *channel > 7 || *channel != static_cast<int>(*channel)) {
            throw InputError("channel must be a whole number from 0 to 7, not " + k);
        }
        const std::optional<double> value = parseValueText(need("value"));
        if (!value) {
            throw InputError("value must be a number, nan, inf or -inf");
        }
        return "channel " + k;
    }
    if (c.name == "fault") {
        known({"fault", "on", "seconds"});
        if (!faultFromName(need("fault"))) {
            throw InputError("no fault '" + need("fault") + "' (" + faultNameList() + ")");
        }
        const std::string on = asciiLower(need("on"));
        if (on != "true" && on != "false" && on != "on" && on != "off" && on != "yes" &&
            on != "no") {
            throw InputError("on must be true or false");
        }
        if (const std::string* s = argument(c, "seconds"); s && !parseTimeText(*s)) {
            throw InputError("seconds must be a time: " + std::string(kTimeTextForms));
        }
        return "fault";
    }
    if (c.name == "clear-faults") {
        known({});
        return "clear-faults";
    }
    throw InputError("the analog-input module has no control '" + c.name +
                     "' (channel, fault, clear-faults)");
}

ScenarioReport ScenarioRunner::run(const std::function<bool()>& interrupted) {
    ScenarioReport report;
    report.name = scenario_.name;
    report.file = file_;
    const auto start = std::chrono::steady_clock::now();
    bool faulted = false;
    for (const Step& step : scenario_.steps) {
        StepResult result{step.name, step.kind, step.line, StepResult::Outcome::Passed,
                          {},        {},        0,         0};
        const auto stepStart = std::chrono::steady_clock::now();
        if (faulted || interrupted()) {
            result.outcome = StepResult::Outcome::Skipped;
            result.message = faulted ? "after the image faulted" : "the run was interrupted";
        } else {
            try {
                const Outcome o = runStep(step, interrupted);
                result.outcome = o.outcome;
                result.message = o.message;
                result.details = o.details;
            } catch (const GuestCrash& crash) {
                faulted = true;
                result.outcome = StepResult::Outcome::Errored;
                result.message = "the image faulted: " + crash.report().message;
                result.details = crash.report().text();
            }
        }
        result.wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
        result.endMicroseconds = sim_.now();
        report.steps.push_back(std::move(result));
    }
    report.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.console = std::string(sim_.console().textSince(0));
    return report;
}

bool ScenarioRunner::runUntil(std::uint64_t deadline, const std::function<bool()>& holds,
                              const std::function<bool()>& interrupted) {
    watching_ = true;
    struct Unwatch {
        bool& watching;
        ~Unwatch() { watching = false; }
    } unwatch{watching_};
    while (true) {
        gatherSerial();
        if (holds()) {
            return true;
        }
        if (sim_.now() >= deadline || sim_.ended() || interrupted()) {
            return false;
        }
        woken_ = false;
        sim_.runUntil(std::min(deadline, sim_.now() + kSliceMicroseconds));
    }
}

void ScenarioRunner::gatherSerial() {
    for (const SerialRecord& r : sim_.resident().serialRecords()) {
        if (serialSeenAny_ && r.startMicroseconds <= serialSeenAt_) {
            continue;
        }
        const std::string port = upper(r.port);
        keep(sent_[port], sentCursor_[port], r.request);
        keep(received_[port], receivedCursor_[port], r.exchange.reply);
        serialSeenAt_ = r.startMicroseconds;
        serialSeenAny_ = true;
    }
}

ScenarioRunner::Outcome ScenarioRunner::runStep(const Step& step,
                                                const std::function<bool()>& interrupted) {
    const std::uint64_t now = sim_.now();
    if (const auto* r = std::get_if<Run>(&step.action)) {
        runUntil(
            now + r->microseconds, [] { return false; }, interrupted);
        return {};
    }
    if (const auto* u = std::get_if<RunUntil>(&step.action)) {
        const std::uint64_t scansAtStart = sim_.counters().scans;
        std::string last;
        const auto holds = [&] {
            if (u->scans && sim_.counters().scans < scansAtStart + *u->scans) {
                return false;
            }
            for (const auto& [name, value] : u->variables) {
                for (const auto& v : sim_.variables()) {
                    if (v.name == name && v.value != value) {
                        last = name + " is " + std::to_string(v.value);
                        return false;
                    }
                }
            }
            return true;
        };
        if (runUntil(now + u->timeoutMicroseconds, holds, interrupted)) {
            return {};
        }
        std::string message = "not so within " + secondsText(u->timeoutMicroseconds);
        if (u->scans) {
            message += " (" + std::to_string(sim_.counters().scans - scansAtStart) + " of " +
                       std::to_string(*u->scans) + " scans)";
        }
        if (!last.empty()) {
            message += " (" + last + ")";
        }
        return {StepResult::Outcome::Failed, message, {}};
    }
    if (const auto* t = std::get_if<Touch>(&step.action)) {
        sim_.schedulePress({now, t->x, t->y, t->holdMicroseconds});
        return {};
    }
    if (const auto* c = std::get_if<Control>(&step.action)) {
        ModuleModel& module = *sim_.module();
        if (c->name == "channel") {
            module.setChannelValue(
                static_cast<std::size_t>(*parseValueText(*argument(*c, "channel"))),
                *parseValueText(*argument(*c, "value")));
        } else if (c->name == "fault") {
            const std::string& name = *argument(*c, "fault");
            const std::string on = asciiLower(*argument(*c, "on"));
            if (on == "true" || on == "on" || on == "yes") {
                ScheduledFault f{*faultFromName(name), now, std::nullopt};
                if (const std::string* s = argument(*c, "seconds")) {
                    f.untilMicroseconds = now + *parseTimeText(*s);
                }
                module.setFault(f);
            } else {
                module.clearFault(name);
            }
        } else {
            module.clearFaults();
        }
        return {};
    }
    if (const auto* e = std::get_if<ExpectVariables>(&step.action)) {
        std::string differed;
        const auto vars = sim_.variables();
        for (const auto& [name, value] : e->variables) {
            const auto v = std::find_if(vars.begin(), vars.end(),
                                        [&](const ProcessVariable& p) { return p.name == name; });
            if (v != vars.end() && v->value != value) {
                differed += (differed.empty() ? "" : ", ") + name + " is " +
                            std::to_string(v->value) + ", not " + std::to_string(value);
            }
        }
        if (!differed.empty()) {
            return {StepResult::Outcome::Failed, differed, {}};
        }
        return {};
    }
    if (const auto* e = std::get_if<ExpectText>(&step.action)) {
        return expectText(*e, interrupted);
    }
    if (const auto* s = std::get_if<ExpectScreen>(&step.action)) {
        return expectScreen(*s);
    }
    const auto& shot = std::get<Screenshot>(step.action);
    const std::filesystem::path path = folder_ / shot.path;
    std::string error;
    if (!writePng(sim_.screen(), path.string(), &error)) {
        return {StepResult::Outcome::Errored, "cannot write " + path.string() + ": " + error, {}};
    }
    return {};
}

ScenarioRunner::Outcome ScenarioRunner::expectText(const ExpectText& e,
                                                   const std::function<bool()>& interrupted) {
    const bool console = e.source == ExpectText::Source::Console;
    const std::string port = upper(e.port);
    std::string_view seen;
    std::size_t found = std::string_view::npos;
    const auto look = [&] {
        if (console) {
            seen = sim_.console().textSince(consoleCursor_);
        } else {
            const std::string& all =
                e.source == ExpectText::Source::Sent ? sent_[port] : received_[port];
            std::size_t& cursor =
                e.source == ExpectText::Source::Sent ? sentCursor_[port] : receivedCursor_[port];
            seen = std::string_view(all).substr(std::min(cursor, all.size()));
        }
        found = seen.find(e.text);
        return found != std::string_view::npos;
    };
    if (runUntil(sim_.now() + e.timeoutMicroseconds, look, interrupted)) {
        const std::size_t end = found + e.text.size();
        if (console) {
            consoleCursor_ = std::max(consoleCursor_, sim_.console().keptFrom()) + end;
        } else if (e.source == ExpectText::Source::Sent) {
            sentCursor_[port] += end;
        } else {
            receivedCursor_[port] += end;
        }
        return {};
    }
    const std::string where =
        console ? std::string("on the console")
                : std::string(e.source == ExpectText::Source::Sent ? "sent on " : "received on ") +
                      e.port;
    return {StepResult::Outcome::Failed,
            shown(e.text) + " not " + where + " within " + secondsText(e.timeoutMicroseconds) +
                "; seen: " + shown(seen),
            std::string(seen)};
}

ScenarioRunner::Outcome ScenarioRunner::expectScreen(const ExpectScreen& e) const {
    const std::filesystem::path path = folder_ / e.golden;
    FrameBuffer golden;
    std::string error;
    if (!readPng(path.string(), golden, &error)) {
        return {StepResult::Outcome::Errored, "golden " + path.string() + ": " + error, {}};
    }
    const FrameBuffer& screen = sim_.screen();
    std::size_t differing = 0;
    std::string first;
    for (int y = e.y; y < e.y + e.height; ++y) {
        for (int x = e.x; x < e.x + e.width; ++x) {
            const std::uint32_t want = FrameBuffer::toRgb(golden.at(x, y));
            const std::uint32_t got = FrameBuffer::toRgb(screen.at(x, y));
            bool differs = false;
            for (int shift : {16, 8, 0}) {
                const int a = static_cast<int>((want >> shift) & 0xFF);
                const int b = static_cast<int>((got >> shift) & 0xFF);
                differs = differs || std::abs(a - b) > e.tolerance;
            }
            if (differs && differing++ == 0) {
                char text[64];
                std::snprintf(text, sizeof text, "(%d, %d) #%06x not #%06x", x, y,
                              static_cast<unsigned>(got), static_cast<unsigned>(want));
                first = text;
            }
        }
    }
    if (differing == 0) {
        return {};
    }
    return {StepResult::Outcome::Failed,
            std::to_string(differing) + " pixels in region (" + std::to_string(e.x) + ", " +
                std::to_string(e.y) + ", " + std::to_string(e.width) + ", " +
                std::to_string(e.height) + ") differ from " + e.golden + "; first: " + first,
            {}};
}

} // namespace panelsim::scenario
