#include "sim/simulation/com1_wiring.h"

#include <iostream>

#include "sim/module/model_line.h"
#include "sim/module/module_model.h"

namespace panelsim {

Com1Wiring::Com1Wiring(const Com1Request& request) {
    const bool builtIn = request.line == "sim" || request.line == "model";
    if (!builtIn &&
        (!request.ai.empty() || !request.faults.empty() || !request.moduleFile.empty())) {
        throw WiringError("--ai, --fault and --module need the built-in module (--com1 sim)");
    }
    try {
        if (builtIn) {
            ModuleConfig config;
            if (!request.moduleFile.empty()) {
                config = loadScenario(request.moduleFile, config);
            }
            for (const auto& text : request.ai) {
                const ChannelAssignment a = parseChannelAssignment(text);
                config.channels[a.channel] = ConstantSource{a.value};
            }
            for (const auto& text : request.faults) {
                config.faults.push_back(parseFaultOption(text));
            }
            module_ = std::make_unique<ModuleModel>(config);
        }
        LineNotice notice = request.notice;
        if (!notice) {
            notice = [](const std::string& text) {
                std::cerr << "panelsim: COM1: " << text << std::endl;
            };
        }
        OpenedLine opened =
            openSerialLine(builtIn ? "model" : request.line, module_.get(), std::move(notice));
        line_ = std::move(opened.line);
        description_ = std::move(opened.description);
    } catch (const InputError& e) {
        throw WiringError(e.what());
    } catch (const SerialError& e) {
        throw WiringError(std::string("--com1: ") + e.what());
    }
}

Com1Wiring::Com1Wiring(std::unique_ptr<SerialLine> line, std::string description)
    : line_(std::move(line)), description_(std::move(description)) {}

Com1Wiring::~Com1Wiring() = default;

} // namespace panelsim
