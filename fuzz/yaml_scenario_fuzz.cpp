// Scenario files (YAML): any text is either a scenario with its steps or one InputError line
// that names a line of the file; nothing else escapes and nothing crashes, deep nesting
// included. A scenario read is turned into its JUnit report as a run that passed every step.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/base/input_error.h"
#include "sim/scenario/junit_report.h"
#include "sim/scenario/scenario_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace panelsim;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    scenario::Scenario s;
    try {
        s = scenario::readScenarioText(text, "fuzz.yaml");
    } catch (const InputError& e) {
        const std::string_view what(e.what());
        if (what.find('\n') != std::string_view::npos || what.rfind("fuzz.yaml:", 0) != 0) {
            std::abort();
        }
        return 0;
    }
    if (s.steps.empty()) {
        std::abort(); // a scenario has steps
    }
    scenario::ScenarioReport report;
    report.name = s.name;
    for (const auto& step : s.steps) {
        report.steps.push_back({step.name,
                                step.kind,
                                step.line,
                                scenario::StepResult::Outcome::Passed,
                                {},
                                {},
                                0,
                                0,
                                {}});
    }
    (void)scenario::junitXml(report);
    return 0;
}
