// The halted panel as the debugger's session sees it: registers and memory of the board,
// breakpoints and watchpoints in the board's debugger hooks, the documents, the monitor.
#pragma once

#include <ostream>

#include "sim/debug/gdb_session.h"
#include "sim/debug/monitor_commands.h"

namespace panelsim {

class Board;
class DebugHooks;
class Simulation;

class SimulationTarget final : public gdb::Target {
  public:
    // Says on err why a point is refused where the client's own message cannot.
    SimulationTarget(Simulation& sim, MonitorState& monitor, std::ostream& err);

    int registerCount() const override;
    std::uint32_t readRegister(int number) override;
    void writeRegister(int number, std::uint32_t value) override;
    bool readMemory(std::uint32_t address, std::span<std::uint8_t> out) override;
    bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    bool insertPoint(gdb::PointKind kind, std::uint32_t address, std::uint32_t length) override;
    bool removePoint(gdb::PointKind kind, std::uint32_t address, std::uint32_t length) override;
    std::string targetDescription() override;
    std::string memoryMap() override;
    std::string monitor(std::string_view command) override;

  private:
    Simulation& sim_;
    Board& board_;
    DebugHooks& hooks_;
    MonitorState& monitor_;
    std::ostream& err_;
};

} // namespace panelsim
