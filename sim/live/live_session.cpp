#include "sim/live/live_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <thread>

#include "sim/board/board.h"
#include "sim/module/module_model.h"
#include "sim/module/protocol.h"
#include "sim/resident/resident_firmware.h"
#include "sim/resident/user_flash.h"
#include "sim/simulation/exit_status.h"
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

// What a request on the module line means, in words.
std::string describeRequest(const std::string& request) {
    const auto parsed = protocol::parseRequest(request);
    if (!parsed) {
        return "not a module request";
    }
    char address[3];
    std::snprintf(address, sizeof address, "%02X", parsed->address);
    if (parsed->command == protocol::Command::ReadAll) {
        return std::string("read all inputs of module ") + address;
    }
    return std::string("unknown command to module ") + address;
}

// JSON has no NaN or infinity; they are sent as the command line writes them.
json reading(float v) {
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    return v;
}

json serialRecord(const SerialRecord& r) {
    // The trace's serial record, field for field, so that scripts read both alike.
    json record{{"t_us", r.startMicroseconds + r.exchange.elapsedMicroseconds},
                {"start_us", r.startMicroseconds},
                {"port", r.port},
                {"request", r.request},
                {"reply", r.exchange.reply},
                {"timed_out", r.exchange.timedOut},
                {"elapsed_us", r.exchange.elapsedMicroseconds},
                {"accepted", r.accepted},
                {"command", describeRequest(r.request)}};
    const auto request = protocol::parseRequest(r.request);
    if (r.exchange.timedOut) {
        record["result"] = "time-out";
    } else if (request && r.accepted) {
        const auto readings =
            protocol::parseReadAllReply(r.exchange.reply, request->address, false);
        json values = json::array();
        if (readings) {
            for (const float v : *readings) {
                values.push_back(reading(v));
            }
        }
        record["readings"] = values;
        record["result"] = "readings";
    } else {
        record["result"] = "not a good reply";
    }
    return record;
}

} // namespace

LiveSession::LiveSession(Simulation& sim)
    : sim_(sim), server_(state_, [this](const ControlRequest& request) -> std::string {
          const bool forModule = std::holds_alternative<ChannelRequest>(request) ||
                                 std::holds_alternative<FaultRequest>(request);
          if (forModule && !hasModule_) {
              return "COM1 is not wired to the built-in module";
          }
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
    hasModule_ = sim_.module() != nullptr;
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
    if (const auto* touch = std::get_if<TouchRequest>(&request)) {
        sim_.touch(touch->x, touch->y, touch->kind);
    } else if (const auto* channel = std::get_if<ChannelRequest>(&request)) {
        sim_.noteInput("module", {{"channel", channel->channel}, {"value", channel->value}});
        sim_.module()->setChannelValue(channel->channel, channel->value);
    } else if (const auto* fault = std::get_if<FaultRequest>(&request)) {
        ModuleModel& module = *sim_.module();
        sim_.noteInput("module", {{"fault", faultName(fault->fault)}, {"on", fault->on}});
        if (fault->on) {
            module.setFault(ScheduledFault{fault->fault, 0, std::nullopt});
        } else {
            module.clearFault(faultName(fault->fault));
        }
    } else {
        switch (std::get<ClockRequest>(request)) {
        case ClockRequest::Pause:
            sim_.pause();
            break;
        case ClockRequest::Resume:
            sim_.resume();
            break;
        case ClockRequest::Step:
            sim_.singleTick();
            break;
        case ClockRequest::PowerCut:
            sim_.powerCutAt(sim_.now());
            sim_.runUntil(sim_.now()); // the cut itself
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
    json module = nullptr;
    if (ModuleModel* m = sim_.module()) {
        json channels = json::array();
        for (const float v : m->sample(c.microseconds)) {
            channels.push_back(reading(v));
        }
        json faults = json::array();
        for (const auto& f : m->faults()) {
            if (f.activeAt(c.microseconds)) {
                faults.push_back(faultName(f.kind));
            }
        }
        module = {{"address", m->address()}, {"channels", channels}, {"faults", faults}};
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
        serial.push_back(serialRecord(records[i]));
    }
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
            {"serial", serial},
            {"touches", touches},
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
