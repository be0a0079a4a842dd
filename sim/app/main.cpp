// panelsim: runs the unmodified panel image on an emulated Cortex-M3 inside a model of the
// panel. Usage in docs/panelsim.md.
#include <iostream>
#include <variant>

#include "sim/app/options.h"
#include "sim/app/run.h"
#include "sim/view/live/live_session.h"

int main(int argc, char** argv) {
    const panelsim::ParseResult parsed = panelsim::parseOptions(argc, argv);
    if (const auto* info = std::get_if<panelsim::InfoRequest>(&parsed)) {
        std::cout << info->text;
        return panelsim::kExitOk;
    }
    if (const auto* error = std::get_if<panelsim::UsageError>(&parsed)) {
        std::cerr << "panelsim: " << error->message << " (see --help)\n";
        return panelsim::kExitUsage;
    }
    const auto& options = std::get<panelsim::RunOptions>(parsed);
    const int status =
        panelsim::runPanel(options, std::cout, std::cerr, &panelsim::live::runLiveView);
    if (status != panelsim::kExitOk || !options.bench) {
        return status;
    }
    return panelsim::runBench(options, std::cout, std::cerr);
}
