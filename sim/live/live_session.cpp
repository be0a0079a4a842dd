#include "sim/live/live_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <thread>

#include "sim/board/board.h"
#include "sim/live/console_view.h"
#include "sim/resident/resident_firmware.h"
#include "sim/resident/user_flash.h"
#include "sim/simulation/exit_status.h"
#include "sim/simulation/serial_view.h"
#include "sim/simulation/simulation.h"

namespace panelsim::live {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The loop wakes this often to run the due virtual time and the page's requests.
constexpr auto kLoopPeriod = std::chrono::milliseconds(10);
// Pages get a fresh state at most this often while nothing else happens.
constexpr auto kPublishPeriod = std::chrono::milliseconds(40);
constexpr auto kTraceFlushPeriod = std::chrono::milliseconds(200);
// Further behind the wall clock than this (a slow host, a debugger stop), the debt is
// dropped instead of running it off in one burst.
constexpr std::uint64_t kMaxLagMicroseconds = 1'000'000;

// A control as the page and scripts read it: its name and its arguments' names, forms and
// ranges.
json controlJson(const ControlSpec& c) {
    json arguments = json::array();
    for (const ArgumentSpec& a : c.arguments) {
        static constexpr const char* kForms[] = {"integer", "reading", "choice", "switch", "time"};
        json arg{
            {"name", a.name}, {"form", kForms[static_cast<int>(a.form)]}, {"optional", a.optional}};
        if (a.form == ArgumentSpec::Form::Integer) {
            arg["min"] = a.min;
            arg["max"] = a.max;
        }
        if (a.form == ArgumentSpec::Form::Choice) {
            arg["choices"] = a.choices;
        }
        arguments.push_back(std::move(arg));
    }
    return {{"name", c.name}, {"arguments", arguments}, {"help", c.help}};
}

} // namespace

LiveSession::LiveSession(Simulation& sim)
    : sim_(sim), server_(state_, [this](const ControlRequest& request) -> std::string {
          // A page that floods the server must not grow the queue without end.
          if (queued_.fetch_add(1) >= kMaxQueuedRequests) {
              queued_.fetch_sub(1);
              return "too many requests waiting; try again";
          }
          // Only the simulation thread touches the simulation: the request waits there.
          // A request still queued when the session has ended is dropped.
          sim_.post([this, alive = alive_, request](Simulation&) {
              if (*alive) {
                  queued_.fetch_sub(1);
                  apply(request);
              }
          });
          return {};
      }) {
    ports_ = sim_.controls().ports();
    server_.offerPorts(ports_);
    // The simulation may run on after the session; it then keeps a callback that must not
    // reach this object.
    sim_.subscribe([this, alive = alive_](const SimulationEvent& e) {
        if (!*alive) {
            return;
        }
        changed_ = true;
        if (e.kind == SimulationEvent::Kind::Halted) {
            // The loop that publishes stands still while a debugger holds the panel.
            halted_ = e.value != 0;
            publish();
        }
    });
    publish();
}

LiveSession::~LiveSession() {
    server_.stop();
    *alive_ = false;
}

bool LiveSession::listen(const std::string& host, int port, std::string& error) {
    return server_.start(host, port, error);
}

void LiveSession::apply(const ControlRequest& request) {
    changed_ = true;
    ControlSurface& controls = sim_.controls();
    if (const auto* touch = std::get_if<TouchRequest>(&request)) {
        controls.touch(touch->x, touch->y, touch->kind);
    } else if (const auto* device = std::get_if<DeviceRequest>(&request)) {
        try {
            controls.control(device->port, device->control, device->arguments);
        } catch (const std::runtime_error&) {
            // Checked against the device's own description before it was queued: nothing
            // left that it could refuse.
        }
    } else {
        switch (std::get<ClockRequest>(request)) {
        case ClockRequest::Pause:
            controls.pause();
            break;
        case ClockRequest::Resume:
            controls.resume();
            break;
        case ClockRequest::Step:
            controls.step();
            break;
        case ClockRequest::PowerCut:
            controls.powerCut(sim_.now()); // the loop stops at it, paused or not
            break;
        }
    }
}

json LiveSession::state() {
    const SimulationCounters c = sim_.counters();
    ResidentFirmware& resident = sim_.resident();
    json variables = json::array();
    json errorVariables = json::array();
    for (const auto& v : sim_.variables()) {
        variables.push_back({{"name", v.name}, {"value", v.value}, {"dirty", v.dirty != 0}});
        if (isErrorVariable(v.name)) {
            errorVariables.push_back(v.name);
        }
    }
    // COM1's analog-input module keeps the place the page first had for its one module.
    json module = nullptr;
    json ports = json::array();
    for (const PortView& p : ports_) {
        json port{{"port", p.port}, {"wiring", p.description}};
        port["device"] = p.deviceType.empty() ? json() : json(p.deviceType);
        port["state"] = p.deviceType.empty() ? json() : sim_.controls().deviceState(p.port);
        json controls = json::array();
        for (const ControlSpec& controlSpec : p.controls) {
            controls.push_back(controlJson(controlSpec));
        }
        port["controls"] = controls;
        if (p.port == "COM1" && p.deviceType == "ai") {
            module = port["state"];
        }
        ports.push_back(std::move(port));
    }
    json touches = json::array();
    for (const DeliveredTouch& t : sim_.deliveredTouches()) {
        touches.push_back({{"t_us", t.microseconds},
                           {"touch", touchName(t.kind)},
                           {"x", t.x},
                           {"y", t.y},
                           {"queued", t.queued}});
    }
    json serial = json::array();
    const auto& records = resident.serialRecords();
    const std::size_t first = records.size() > kSerialShown ? records.size() - kSerialShown : 0;
    for (std::size_t i = first; i < records.size(); ++i) {
        serial.push_back(serialRecordJson(records[i]));
    }
    const ConsoleLog& console = sim_.console();
    const json consoleState{{"text", shownConsole(console.textSince(0))},
                            {"bytes", console.textBytes()},
                            {"records", console.recordCount()}};
    const UserFlash& flash = sim_.flash();
    json operations = json::array();
    const auto& ops = flash.operations();
    for (std::size_t i = ops.size() > kFlashOperationsShown ? ops.size() - kFlashOperationsShown
                                                            : 0;
         i < ops.size(); ++i) {
        const FlashOperation& op = ops[i];
        operations.push_back({{"kind", op.kind == FlashOperation::Kind::Erase ? "erase" : "write"},
                              {"offset", op.offset},
                              {"length", op.length},
                              {"start_us", op.startMicroseconds},
                              {"end_us", op.endMicroseconds},
                              {"cut", op.cut}});
    }
    const json flashState{{"store", flash.store().description()},
                          {"bytes", FlashGeometry::kBytes},
                          {"sectorBytes", FlashGeometry::kSectorBytes},
                          {"operationCount", flash.operationCount()},
                          {"operations", operations}};
    return {{"t_us", c.microseconds},
            {"ticks", c.ticks},
            {"scans", c.scans},
            {"instructions", c.instructions},
            {"paused", sim_.paused() || halted_},
            {"halted", halted_},
            {"backlight", resident.backlight()},
            {"led", resident.panelLed()},
            {"beeps", c.beeps},
            {"touchBeeps", c.touchBeeps},
            {"variables", variables},
            {"errorVariables", errorVariables},
            {"module", module},
            {"ports", ports},
            {"serial", serial},
            {"touches", touches},
            {"console", consoleState},
            {"ended", ended_},
            {"idle", resident.lcdIdle()},
            {"poweredOff", sim_.poweredOff()},
            {"powerCutUs", sim_.poweredOff() ? json(*sim_.powerCutTime()) : json(nullptr)},
            {"flash", flashState},
            {"width", FrameBuffer::kWidth},
            {"height", FrameBuffer::kHeight}};
}

void LiveSession::publish() {
    state_.publish(state(), sim_.screen().pixels(), sim_.flash().bytes());
    changed_ = false;
}

bool LiveSession::run(const std::function<bool()>& done, std::uint64_t untilMicroseconds) {
    auto wallBase = Clock::now();
    std::uint64_t virtualBase = sim_.now();
    bool pacing = false;
    auto lastPublish = wallBase;
    auto lastFlush = wallBase;
    while (!done()) {
        const auto wallNow = Clock::now();
        if (!sim_.paused() && !pacing) {
            // Running again (or for the first time): the wall clock starts over from here.
            wallBase = wallNow;
            virtualBase = sim_.now();
        }
        pacing = !sim_.paused();
        if (pacing) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(wallNow - wallBase);
            std::uint64_t due = virtualBase + static_cast<std::uint64_t>(elapsed.count());
            if (due > sim_.now() + kMaxLagMicroseconds) {
                wallBase = wallNow;
                virtualBase = sim_.now();
                due = sim_.now();
            }
            sim_.runUntil(std::min(std::max(due, sim_.now()), untilMicroseconds));
        } else {
            sim_.runUntil(sim_.now()); // carries out the page's requests only
        }
        const auto after = Clock::now();
        if (changed_ || after - lastPublish >= kPublishPeriod) {
            publish();
            lastPublish = after;
        }
        if (after - lastFlush >= kTraceFlushPeriod) {
            // Keeps a --trace file readable while the run goes on.
            sim_.board().tracer().flush();
            lastFlush = after;
        }
        // A run with an end also ends when the power is cut; one without keeps showing the
        // panel as the cut left it until Ctrl-C.
        if (sim_.now() >= untilMicroseconds || (sim_.ended() && untilMicroseconds != UINT64_MAX)) {
            ended_ = true;
            publish();
            return true;
        }
        std::this_thread::sleep_until(wallNow + kLoopPeriod);
    }
    ended_ = true;
    publish();
    return false;
}

int runLiveView(Simulation& sim, const LiveViewSettings& settings,
                const std::function<bool()>& interrupted, std::ostream& out, std::ostream& err) {
    LiveSession session(sim);
    session.offerRecording(settings.recordingPath);
    std::string error;
    if (!session.listen(settings.host, settings.port, error)) {
        err << "panelsim: --http: " << error << '\n';
        return kExitUsage;
    }
    // With --seconds the run ends by itself.
    const bool endless = settings.untilMicroseconds == UINT64_MAX;
    out << "live view at " << session.server().url() << (endless ? " (Ctrl-C ends the run)" : "")
        << std::endl;
    return session.run(interrupted, settings.untilMicroseconds) ? kExitOk : kExitInterrupted;
}

} // namespace panelsim::live
