// Scenario files of every module type: any text is either a module configuration or one
// InputError line; nothing else escapes, nothing crashes, and a configuration that loads makes
// a module that answers. Relative timeline paths point into a folder that does not exist.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/module/analog_output_scenario.h"
#include "sim/module/digital_io_scenario.h"
#include "sim/module/module_model.h"

namespace {

void oneLine(const panelsim::InputError& e) {
    if (std::string_view(e.what()).find('\n') != std::string_view::npos) {
        std::abort(); // errors are one line
    }
}

// The other types: each file loads or is refused, and what loads answers.
template <typename Config, typename Model>
void otherType(std::string_view text,
               Config (*parse)(std::string_view, const std::filesystem::path&, Config)) {
    using namespace panelsim;
    try {
        Model model(parse(text, "/nonexistent/fuzz.json", Config{}));
        for (const std::uint64_t t : {0ULL, 1'234'567ULL, 86'400'000'000ULL}) {
            model.respond(protocol::encodeCommand(model.wire().address, protocol::Op::ReadLastError,
                                                  {}, model.wire().checksum),
                          t);
        }
    } catch (const InputError& e) {
        oneLine(e);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace panelsim;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    otherType<DigitalIoConfig, DigitalIoModel>(text, &parseDigitalIoScenario);
    otherType<AnalogOutputConfig, AnalogOutputModel>(text, &parseAnalogOutputScenario);
    ModuleConfig config;
    try {
        config = parseScenario(text, "/nonexistent/fuzz.json");
    } catch (const InputError& e) {
        oneLine(e);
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
