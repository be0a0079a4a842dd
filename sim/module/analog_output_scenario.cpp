#include "sim/module/analog_output_scenario.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/base/input_file.h"
#include "sim/module/protocol.h"
#include "sim/module/scenario_fields.h"

namespace panelsim {
namespace {

using nlohmann::json;

constexpr unsigned kChannels = AnalogOutputConfig::kChannels;

class AnalogOutputReader {
  public:
    AnalogOutputReader(const ScenarioFields& fields, AnalogOutputConfig& config)
        : fields_(fields), config_(config) {}

    void read(const json& root) {
        fields_.readCommon(root, config_, {"range", "outputs"});
        if (root.contains("range")) {
            const json& r = root["range"];
            if (!r.is_object()) {
                fields_.fail("range", "must be an object with \"low\" and \"high\"");
            }
            fields_.allowOnly(r, {"low", "high"}, "range", "the range");
            config_.low = fields_.finite(r, "low", config_.low, "range");
            config_.high = fields_.finite(r, "high", config_.high, "range");
            if (!(config_.low < config_.high)) {
                fields_.fail("range", "low must be below high");
            }
        }
        if (root.contains("outputs")) {
            readOutputs(root["outputs"]);
        }
        for (unsigned k = 0; k < kChannels; ++k) {
            if (!(config_.outputs[k] >= config_.low && config_.outputs[k] <= config_.high)) {
                fields_.fail("outputs", "output " + std::to_string(k) +
                                            " starts outside the range (set it, or the range)");
            }
        }
    }

  private:
    void readOutputs(const json& v) {
        const auto one = [&](std::size_t k, const json& value, const std::string& key) {
            const double x = fields_.number(value, key);
            if (!std::isfinite(x)) {
                fields_.fail(key, "must be a finite number");
            }
            config_.outputs[k] = protocol::narrowToFloat(x);
        };
        if (v.is_array()) {
            if (v.size() > kChannels) {
                fields_.fail("outputs", "has more than 4 entries");
            }
            for (std::size_t k = 0; k < v.size(); ++k) {
                if (!v[k].is_null()) {
                    one(k, v[k], "outputs[" + std::to_string(k) + "]");
                }
            }
            return;
        }
        if (!v.is_object()) {
            fields_.fail("outputs", "must be an array or an object keyed \"0\" to \"3\"");
        }
        for (const auto& [key, value] : v.items()) {
            one(fields_.channelKey(key, kChannels, "outputs"), value, "outputs." + key);
        }
    }

    const ScenarioFields& fields_;
    AnalogOutputConfig& config_;
};

} // namespace

AnalogOutputConfig parseAnalogOutputScenario(std::string_view text,
                                             const std::filesystem::path& file,
                                             AnalogOutputConfig base) {
    const ScenarioFields fields(file);
    AnalogOutputReader(fields, base).read(fields.parse(text));
    return base;
}

AnalogOutputConfig loadAnalogOutputScenario(const std::filesystem::path& file,
                                            AnalogOutputConfig base) {
    return parseAnalogOutputScenario(readInputFile(file), file, std::move(base));
}

} // namespace panelsim
