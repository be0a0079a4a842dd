#include "sim/scenario/scenario_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "sim/base/input_error.h"
#include "sim/base/value_text.h"
#include "sim/board/fault_report.h"
#include "sim/display/frame_buffer.h"
#include "sim/display/screen_compare.h"
#include "sim/module/device_controls.h"
#include "sim/simulation/simulation.h"

namespace panelsim::scenario {

namespace {

// Slices of virtual time between looks at an interrupt.
constexpr std::uint64_t kSliceMicroseconds = 100'000;
constexpr std::size_t kShownBytes = 200;

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return text;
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
            try {
                // A dry run on the arguments: the same checks as the real one.
                static_cast<void>(control(*c));
            } catch (const InputError& error) {
                fail(step.line, error.what());
            }
        } else if (const auto* t = std::get_if<ExpectText>(&step.action)) {
            if (t->source != ExpectText::Source::Console && sim_.port(t->port) == nullptr) {
                fail(step.line, "no port " + t->port + " is wired");
            }
        }
    }
}

// A control's arguments as JSON, each scalar read as its argument's form asks and held to
// the control's checks; InputError when they fail or the port has no such control.
nlohmann::json ScenarioRunner::control(const Control& c) const {
    const std::vector<PortView> ports = sim_.controls().ports();
    const auto view = std::find_if(ports.begin(), ports.end(), [&](const PortView& p) {
        return upper(p.port) == upper(c.port);
    });
    if (view == ports.end() || view->controls.empty()) {
        throw InputError("no built-in device on " + c.port);
    }
    const ControlSpec* controlSpec = findControl(view->controls, c.name);
    if (controlSpec == nullptr) {
        std::string names;
        for (const ControlSpec& s : view->controls) {
            names += (names.empty() ? "" : ", ") + s.name;
        }
        throw InputError("the device on " + c.port + " has no control '" + c.name + "' (" + names +
                         ")");
    }
    nlohmann::json given = nlohmann::json::object();
    for (const auto& [key, value] : c.arguments) {
        const auto a = std::find_if(controlSpec->arguments.begin(), controlSpec->arguments.end(),
                                    [&key = key](const ArgumentSpec& s) { return s.name == key; });
        nlohmann::json v = value.text;
        if (a != controlSpec->arguments.end()) {
            const std::string lower = asciiLower(value.text);
            switch (a->form) {
            case ArgumentSpec::Form::Integer:
                if (const auto n = parseValueText(value.text);
                    n && std::isfinite(*n) && *n == std::floor(*n) && std::abs(*n) < 1e15) {
                    v = static_cast<std::int64_t>(*n);
                }
                break;
            case ArgumentSpec::Form::Reading:
                if (const auto n = parseValueText(value.text); n && std::isfinite(*n)) {
                    v = *n;
                } else if (n) {
                    v = std::isnan(*n) ? "nan" : (*n > 0 ? "inf" : "-inf");
                }
                break;
            case ArgumentSpec::Form::Switch:
                if (lower == "true" || lower == "on" || lower == "yes") {
                    v = true;
                } else if (lower == "false" || lower == "off" || lower == "no") {
                    v = false;
                }
                break;
            case ArgumentSpec::Form::Time:
                if (const auto t = parseTimeText(value.text)) {
                    v = static_cast<double>(*t) / 1e6;
                }
                break;
            case ArgumentSpec::Form::Choice:
                break;
            }
        }
        given[key] = std::move(v);
    }
    // Checked here so that a scenario is refused before it runs; the control surface takes
    // the arguments as a user gives them and checks them again.
    static_cast<void>(checkArguments(*controlSpec, given));
    return given;
}

ScenarioReport ScenarioRunner::run(const std::function<bool()>& interrupted) {
    ScenarioReport report;
    report.name = scenario_.name;
    report.file = file_;
    const auto start = std::chrono::steady_clock::now();
    bool faulted = false;
    for (const Step& step : scenario_.steps) {
        StepResult result{step.name, step.kind, step.line, StepResult::Outcome::Passed, {}, {},
                          0,         0,         {}};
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
                result.attachments = o.attachments;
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
        return {StepResult::Outcome::Failed, message, {}, {}};
    }
    if (const auto* t = std::get_if<Touch>(&step.action)) {
        sim_.schedulePress({now, t->x, t->y, t->holdMicroseconds});
        return {};
    }
    if (const auto* c = std::get_if<Control>(&step.action)) {
        try {
            sim_.controls().control(c->port, c->name, control(*c));
        } catch (const std::exception& e) {
            return {StepResult::Outcome::Errored, e.what(), {}, {}};
        }
        return {};
    }
    if (const auto* e = std::get_if<ExpectVariables>(&step.action)) {
        std::string differed;
        const auto vars = sim_.variables();
        for (const auto& [name, value] : e->variables) {
            const auto v =
                std::find_if(vars.begin(), vars.end(),
                             [&name = name](const ProcessVariable& p) { return p.name == name; });
            if (v != vars.end() && v->value != value) {
                differed += (differed.empty() ? "" : ", ") + name + " is " +
                            std::to_string(v->value) + ", not " + std::to_string(value);
            }
        }
        if (!differed.empty()) {
            return {StepResult::Outcome::Failed, differed, {}, {}};
        }
        return {};
    }
    if (const auto* e = std::get_if<ExpectText>(&step.action)) {
        return expectText(*e, interrupted);
    }
    if (const auto* s = std::get_if<ExpectScreen>(&step.action)) {
        return expectScreen(step, *s);
    }
    const auto& shot = std::get<Screenshot>(step.action);
    const std::filesystem::path path = folder_ / shot.path;
    std::string error;
    if (!writePng(sim_.screen(), path.string(), &error)) {
        return {
            StepResult::Outcome::Errored, "cannot write " + path.string() + ": " + error, {}, {}};
    }
    return {};
}

ScenarioRunner::Outcome ScenarioRunner::expectText(const ExpectText& e,
                                                   const std::function<bool()>& interrupted) {
    const bool console = e.source == ExpectText::Source::Console;
    const auto key = std::make_pair(upper(e.port), e.source);
    const KeptText& text =
        console ? sim_.console().text()
                : sim_.traffic().text(e.port, e.source == ExpectText::Source::Sent
                                                  ? PortTraffic::Direction::Sent
                                                  : PortTraffic::Direction::Received);
    std::uint64_t& cursor = console ? consoleCursor_ : trafficCursors_[key];
    std::string_view seen;
    std::size_t found = std::string_view::npos;
    const auto look = [&] {
        seen = text.since(cursor);
        found = seen.find(e.text);
        return found != std::string_view::npos;
    };
    if (runUntil(sim_.now() + e.timeoutMicroseconds, look, interrupted)) {
        cursor = text.end() - seen.size() + found + e.text.size();
        return {};
    }
    const std::string where =
        console ? std::string("on the console")
                : std::string(e.source == ExpectText::Source::Sent ? "sent on " : "received on ") +
                      e.port;
    return {StepResult::Outcome::Failed,
            quotedTail(e.text, kShownBytes) + " not " + where + " within " +
                secondsText(e.timeoutMicroseconds) + "; seen: " + quotedTail(seen, kShownBytes),
            std::string(seen),
            {}};
}

ScenarioRunner::Outcome ScenarioRunner::expectScreen(const Step& step,
                                                     const ExpectScreen& e) const {
    const std::filesystem::path path = folder_ / e.golden;
    FrameBuffer golden;
    std::string error;
    if (!readPng(path.string(), golden, &error)) {
        return {StepResult::Outcome::Errored, "golden " + path.string() + ": " + error, {}, {}};
    }
    const ScreenRegion region{e.x, e.y, e.width, e.height};
    const FrameComparison c = compareFrames(golden, sim_.screen(), region, e.tolerance, 1);
    if (c.differing == 0) {
        return {};
    }
    char first[64];
    std::snprintf(first, sizeof first, "(%d, %d) #%06x not #%06x", c.first[0].x, c.first[0].y,
                  static_cast<unsigned>(c.first[0].actual),
                  static_cast<unsigned>(c.first[0].expected));
    Outcome failed{StepResult::Outcome::Failed,
                   std::to_string(c.differing) + " pixels in region (" + std::to_string(e.x) +
                       ", " + std::to_string(e.y) + ", " + std::to_string(e.width) + ", " +
                       std::to_string(e.height) + ") differ from " + e.golden + "; first: " + first,
                   {},
                   {}};
    if (!pictures_) {
        return failed;
    }
    // SCENARIO.lineN.GOLDEN-expected.png and so on: one set per step, none overwriting another's.
    std::string stem = scenario_.name + ".line" + std::to_string(step.line) + "." +
                       std::filesystem::path(e.golden).stem().string();
    for (char& ch : stem) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                           (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_';
        ch = plain ? ch : '_';
    }
    std::error_code made;
    std::filesystem::create_directories(*pictures_, made);
    const std::pair<const char*, const FrameBuffer*> pictures[] = {
        {"expected", &golden}, {"actual", &sim_.screen()}, {"diff", &c.diff}};
    for (const auto& [suffix, frame] : pictures) {
        const std::string file = (*pictures_ / (stem + "-" + suffix + ".png")).string();
        if (!writePng(*frame, file, &error)) {
            failed.message += "; cannot write " + file + ": " + error;
            return failed;
        }
        failed.attachments.push_back(file);
    }
    failed.message += "; see ";
    for (const std::string& file : failed.attachments) {
        failed.message += file + (&file == &failed.attachments.back() ? "" : ", ");
    }
    return failed;
}

} // namespace panelsim::scenario
