// A scenario's results as JUnit XML, the report CI servers read: one test suite for the
// scenario, one test case per step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panelsim::scenario {

struct StepResult {
    enum class Outcome { Passed, Failed, Errored, Skipped };
    std::string name;
    std::string kind;
    int line = 0;
    Outcome outcome = Outcome::Passed;
    std::string message; // one line: what differed (a failure) or what went wrong (an error)
    std::string details; // more lines (a fault report, the text seen so far)
    double wallSeconds = 0;
    std::uint64_t endMicroseconds = 0; // virtual time when the step ended
    // Files that show the failure (a screen's expected, actual and diff pictures), as paths
    // the report's reader can open.
    std::vector<std::string> attachments;
};

struct ScenarioReport {
    std::string name;
    std::string file;
    std::vector<StepResult> steps;
    double wallSeconds = 0;
    std::string console; // what the image wrote to its console in the run (its tail)
};

std::string junitXml(const ScenarioReport& report);

} // namespace panelsim::scenario
