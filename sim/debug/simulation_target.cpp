#include "sim/debug/simulation_target.h"

#include <algorithm>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/debug_hooks.h"
#include "sim/debug/target_description.h"
#include "sim/simulation/simulation.h"

namespace panelsim {
namespace {

WatchKind watchKind(gdb::PointKind kind) {
    switch (kind) {
    case gdb::PointKind::Read:
        return WatchKind::Read;
    case gdb::PointKind::Access:
        return WatchKind::Access;
    default:
        return WatchKind::Write;
    }
}

} // namespace

SimulationTarget::SimulationTarget(Simulation& sim, MonitorState& monitor, std::ostream& err)
    : sim_(sim), board_(sim.board()), hooks_(board_.debugHooks()), monitor_(monitor), err_(err) {}

int SimulationTarget::registerCount() const {
    return kDebugRegisterCount;
}

std::uint32_t SimulationTarget::readRegister(int number) {
    return hooks_.reg(static_cast<DebugRegister>(number));
}

void SimulationTarget::writeRegister(int number, std::uint32_t value) {
    const auto r = static_cast<DebugRegister>(number);
    if (hooks_.reg(r) != value) {
        monitor_.changed = true;
    }
    hooks_.setReg(r, value);
}

bool SimulationTarget::readMemory(std::uint32_t address, std::span<std::uint8_t> out) {
    try {
        board_.read(address, out);
        return true;
    } catch (const GuestFault&) {
        return false;
    }
}

bool SimulationTarget::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    try {
        std::vector<std::uint8_t> before(bytes.size());
        board_.read(address, before);
        if (!std::equal(before.begin(), before.end(), bytes.begin())) {
            monitor_.changed = true;
        }
        board_.write(address, bytes);
        return true;
    } catch (const GuestFault&) {
        return false;
    }
}

bool SimulationTarget::insertPoint(gdb::PointKind kind, std::uint32_t address,
                                   std::uint32_t length) {
    if (gdb::isBreakpoint(kind)) {
        return hooks_.addBreakpoint(address);
    }
    // A client reads the watched value at every hit; where part of it lies outside the map
    // it cannot, and then never stops (gdb does not): refused instead, saying why.
    const auto& regions = board_.memoryRegions();
    const std::uint64_t end = std::uint64_t{address} + length;
    const bool mapped = std::any_of(regions.begin(), regions.end(), [&](const auto& r) {
        return r.start <= address && end <= r.end;
    });
    if (!mapped) {
        err_ << "panelsim: --gdb: watchpoint of " << length << " bytes at " << hex32(address)
             << " refused: it reaches outside the mapped memory, where the debugger cannot read "
                "its value\n";
        return false;
    }
    return hooks_.addWatchpoint(address, length, watchKind(kind));
}

bool SimulationTarget::removePoint(gdb::PointKind kind, std::uint32_t address,
                                   std::uint32_t length) {
    return gdb::isBreakpoint(kind) ? hooks_.removeBreakpoint(address)
                                   : hooks_.removeWatchpoint(address, length, watchKind(kind));
}

std::string SimulationTarget::targetDescription() {
    return gdb::targetDescriptionXml();
}

std::string SimulationTarget::memoryMap() {
    return gdb::memoryMapXml(board_.memoryRegions());
}

std::string SimulationTarget::monitor(std::string_view command) {
    return runMonitorCommand(command, sim_, monitor_);
}

} // namespace panelsim
