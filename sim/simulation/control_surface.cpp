#include "sim/simulation/control_surface.h"

#include <algorithm>

#include "sim/module/device.h"
#include "sim/simulation/simulation.h"

namespace panelsim {

void ControlSurface::touch(int x, int y, TouchKind kind) {
    sim_.touch(x, y, kind); // noted when the loop delivers it
}

void ControlSurface::press(const TouchPress& press) {
    sim_.schedulePress(press);
}

void ControlSurface::pause() {
    sim_.pause();
}

void ControlSurface::resume() {
    sim_.resume();
}

void ControlSurface::step() {
    sim_.singleTick();
}

void ControlSurface::powerCut(std::uint64_t at) {
    if (sim_.poweredOff()) {
        return; // gone already (a restored state's cut, say): nothing to note
    }
    const std::uint64_t when = std::max(at, sim_.now());
    sim_.noteInput("control", {{"control", "power_cut"}, {"at_us", when}});
    sim_.powerCutAt(when);
}

std::vector<PortView> ControlSurface::ports() const {
    std::vector<PortView> out;
    for (const auto& p : sim_.ports()) {
        PortView v{p->port(), p->description(), {}, {}};
        if (const Device* d = p->device()) {
            v.deviceType = d->type();
            v.controls = d->controls();
        }
        out.push_back(std::move(v));
    }
    return out;
}

bool ControlSurface::namesPorts() const {
    return sim_.ports().size() > 1;
}

ControlSpec ControlSurface::findControlSpec(std::string_view port, std::string_view name) const {
    PortWiring* wired = sim_.port(port);
    if (wired == nullptr) {
        throw ControlError(std::string(port) + " is not wired");
    }
    if (wired->device() == nullptr) {
        throw ControlError(wired->port() + " is not wired to a built-in device (" +
                           wired->description() + ")");
    }
    const std::vector<ControlSpec> controls = wired->device()->controls();
    const ControlSpec* found = findControl(controls, name);
    if (found == nullptr) {
        std::string names;
        for (const auto& c : controls) {
            names += (names.empty() ? "" : ", ") + c.name;
        }
        throw ControlError(wired->port() + " has no control '" + std::string(name) + "' (" + names +
                           ")");
    }
    return *found;
}

std::string ControlSurface::apply(std::string_view port, const ControlSpec& wanted,
                                  const nlohmann::json& arguments) {
    PortWiring& wired = *sim_.port(port);
    // What the device does of its own before now happens before the control.
    wired.line().advanceTo(sim_.now());
    nlohmann::json note = argumentsAsGiven(wanted, arguments);
    note["port"] = wired.port();
    note["control"] = wanted.name;
    sim_.noteInput("module", std::move(note));
    return wired.device()->control(wanted.name, arguments, sim_.now());
}

std::string ControlSurface::control(std::string_view port, std::string_view name,
                                    const nlohmann::json& arguments) {
    const ControlSpec s = findControlSpec(port, name);
    return apply(port, s, checkArguments(s, arguments));
}

std::string ControlSurface::control(std::string_view port, std::string_view name,
                                    const std::vector<std::string>& words) {
    const ControlSpec s = findControlSpec(port, name);
    return apply(port, s, argumentsFromWords(s, words));
}

nlohmann::json ControlSurface::deviceState(std::string_view port) const {
    PortWiring* wired = sim_.port(port);
    if (wired == nullptr || wired->device() == nullptr) {
        throw ControlError(std::string(port) + " is not wired to a built-in device");
    }
    return wired->device()->state(sim_.now());
}

} // namespace panelsim
