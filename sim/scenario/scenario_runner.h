// Plays a scenario (scenario.h) on a simulation: each step in order, on virtual time, its
// outcome and one line of what differed for the report (junit_report.h). Expectations that
// fail let the run go on; a guest fault fails its step and the steps after it are skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scenario/junit_report.h"
#include "sim/scenario/scenario.h"

namespace panelsim {
class Simulation;
}

namespace panelsim::scenario {

class ScenarioRunner {
  public:
    // Files the steps name (goldens, screenshots) are found from the folder given.
    ScenarioRunner(Simulation& sim, const Scenario& scenario, std::filesystem::path folder,
                   std::string file);

    // Where a failed screen expectation writes its expected, actual and diff pictures (none
    // unless given).
    void keepFailurePictures(std::filesystem::path folder) { pictures_ = std::move(folder); }

    // Checks every step against this simulation before anything runs: the ports and
    // controls, their arguments, the variables' names. InputError "FILE:LINE: ..." if not.
    void check() const;

    // Runs the steps from the current virtual time; interrupted() is asked between slices.
    ScenarioReport run(const std::function<bool()>& interrupted);

  private:
    struct Outcome {
        StepResult::Outcome outcome = StepResult::Outcome::Passed;
        std::string message;
        std::string details;
        std::vector<std::string> attachments;
    };
    Outcome runStep(const Step& step, const std::function<bool()>& interrupted);
    // Runs until the condition holds (asked after each scan, console write and serial
    // exchange) or the time is up; false on the time-out.
    bool runUntil(std::uint64_t deadline, const std::function<bool()>& holds,
                  const std::function<bool()>& interrupted);
    Outcome expectText(const ExpectText& e, const std::function<bool()>& interrupted);
    Outcome expectScreen(const Step& step, const ExpectScreen& e) const;
    nlohmann::json control(const Control& c) const;

    Simulation& sim_;
    const Scenario& scenario_;
    std::filesystem::path folder_;
    std::string file_;
    std::optional<std::filesystem::path> pictures_;
    bool woken_ = false;
    bool watching_ = false;
    // How far the expectations have read the console and each port's traffic each way.
    std::uint64_t consoleCursor_ = 0;
    std::map<std::pair<std::string, ExpectText::Source>, std::uint64_t> trafficCursors_;
};

} // namespace panelsim::scenario
