#include "sim/simulation/simulation_builder.h"

#include "sim/module/module_exchange.h"
#include "sim/resident/flash_file.h"
#include "sim/simulation/recording.h"
#include "sim/simulation/simulation.h"
#include "sim/snapshot/state_file.h"

namespace panelsim {
namespace {

// Every port the recording was made with answers from it; COM1 always, as the first
// recordings name no other.
std::vector<std::unique_ptr<PortWiring>> replayedPorts(const SimulationRequest& request) {
    std::vector<std::string> names{"COM1"};
    if (const auto it = request.replay->header.find("ports");
        it != request.replay->header.end() && it->is_object()) {
        for (const auto& [name, wiring] : it->items()) {
            if (portIndex(name) && name != "COM1") {
                names.push_back(name);
            }
        }
    }
    std::vector<std::unique_ptr<PortWiring>> ports;
    for (const auto& name : names) {
        ports.push_back(
            std::make_unique<PortWiring>(name, std::make_unique<ReplayLine>(*request.replay, name),
                                         "replay of " + request.replayName,
                                         std::make_unique<ReplayExchanger>(*request.replay, name)));
    }
    return ports;
}

} // namespace

BuiltSimulation::BuiltSimulation() = default;
BuiltSimulation::~BuiltSimulation() = default;
BuiltSimulation::BuiltSimulation(BuiltSimulation&&) noexcept = default;
BuiltSimulation& BuiltSimulation::operator=(BuiltSimulation&&) noexcept = default;

PortRequest com1Request(std::string wiring, const std::string& moduleFile,
                        const std::vector<std::string>& ai,
                        const std::vector<std::string>& faults) {
    PortRequest r;
    r.port = "COM1";
    r.wiring = std::move(wiring);
    if (!moduleFile.empty()) {
        r.settings.push_back("module=" + moduleFile);
    }
    r.settings.insert(r.settings.end(), ai.begin(), ai.end());
    for (const auto& f : faults) {
        r.settings.push_back("fault=" + f);
    }
    return r;
}

BuiltSimulation buildSimulation(const SimulationRequest& request) {
    SimulationConfig config;
    config.elf = request.elf;
    config.tickMicroseconds = request.tickMicroseconds;
    config.ramSeed = request.ramSeed;
    config.imageWidgetCalls = request.imageWidgetCalls;
    config.tracePath = request.tracePath;
    config.traceAppend = request.traceAppend;
    config.consolePath = request.consolePath;
    config.traceCompactTicks = request.traceCompactTicks;
    config.traceToMemory = request.traceToMemory;
    config.instructionLimit = request.instructionLimit;
    if (request.replay != nullptr) {
        config.ports = replayedPorts(request);
    } else {
        for (const PortRequest& p : request.ports) {
            config.ports.push_back(std::make_unique<PortWiring>(p));
        }
    }
    config.powerCutSeed =
        request.replay != nullptr ? request.replay->powerCutSeed : request.powerCutSeed;
    if (request.replay != nullptr) {
        config.flash = std::make_unique<MemoryFlashStore>(request.replay->flash);
    } else if (!request.flashPath.empty()) {
        config.flash = FlashFile::open(request.flashPath);
    } else {
        config.flash = std::make_unique<MemoryFlashStore>(request.flashPreload);
    }
    BuiltSimulation built;
    if (!request.recordPath.empty()) {
        nlohmann::json header{{"elf", request.elf},
                              {"elf_sha256", hexDigest(fileSha256(request.elf))},
                              {"tick_us", request.tickMicroseconds},
                              {"widget_calls", request.imageWidgetCalls ? "image" : "platform"},
                              {"power_cut_seed", config.powerCutSeed},
                              {"flash", flashToJson(config.flash->bytes())}};
        header["com1"] = "unplugged";
        nlohmann::json others = nlohmann::json::object();
        for (const auto& p : config.ports) {
            if (p->port() == "COM1") {
                header["com1"] = p->description();
            } else {
                others[p->port()] = p->description();
            }
        }
        if (!others.empty()) {
            header["ports"] = others;
        }
        built.recorder = std::make_unique<Recorder>(request.recordPath, header);
        config.recorder = built.recorder.get();
    }
    built.simulation = std::make_unique<Simulation>(std::move(config));
    return built;
}

} // namespace panelsim
