// Scenario files: any text is either a module configuration or one InputError line; nothing
// else escapes, nothing crashes, and a configuration that loads can be sampled and answers.
// Relative timeline paths point into a folder that does not exist.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/module/module_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace panelsim;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ModuleConfig config;
    try {
        config = parseScenario(text, "/nonexistent/fuzz.json");
    } catch (const InputError& e) {
        if (std::string_view(e.what()).find('\n') != std::string_view::npos) {
            std::abort(); // errors are one line
        }
        return 0;
    }
    ModuleModel model(config);
    for (const std::uint64_t t : {0ULL, 1'234'567ULL, 86'400'000'000ULL, ~0ULL}) {
        model.sample(t);
        model.activeFault(t);
        model.respond(protocol::encodeReadAll(config.address, config.checksum), t);
    }
    return 0;
}
