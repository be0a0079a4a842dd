// panelsim: runs the unmodified panel image on an emulated Cortex-M3 inside a model of the
// panel. Usage in docs/panelsim.md.
#include <functional>
#include <iostream>
#include <variant>

#include "sim/app/options.h"
#include "sim/app/run.h"
#include "sim/live/live_session.h"

// Turns the command line into one run and an exit status. Help text goes to standard output, a
// usage error to standard error, and run options to runPanel with a callback that translates them
// into live view settings. A bench follows only after a run that ended with kExitOk.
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
    const panelsim::LiveDriver live = [](panelsim::Simulation& sim, const panelsim::RunOptions& run,
                                         const std::function<bool()>& interrupted,
                                         std::ostream& out, std::ostream& err) {
        panelsim::live::LiveViewSettings settings;
        // The bind address wins over the host in --http, which has to be loopback when no bind
        // address is given.
        settings.host = run.httpBind.empty() ? run.httpHost : run.httpBind;
        settings.port = run.httpPort;
        settings.recordingPath = run.record;
        // The default run time must not end a live view, so it is passed on only if --seconds was
        // given.
        if (run.secondsGiven) {
            settings.untilMicroseconds = run.runMicroseconds();
        }
        return panelsim::live::runLiveView(sim, settings, interrupted, out, err);
    };
    const int status = panelsim::runPanel(options, std::cout, std::cerr, live);
    if (status != panelsim::kExitOk || !options.bench) {
        return status;
    }
    return panelsim::runBench(options, std::cout, std::cerr);
}
