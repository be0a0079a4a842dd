#include "sim/module/scenario_file.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/base/input_file.h"
#include "sim/base/value_text.h"
#include "sim/module/command_forms.h"
#include "sim/module/scenario_fields.h"

namespace panelsim {
namespace {

using nlohmann::json;

class ScenarioReader {
  public:
    ScenarioReader(const ScenarioFields& fields, ModuleConfig& config)
        : fields_(fields), config_(config) {}

    void read(const json& root) {
        fields_.readCommon(root, config_, {"timeline", "channels", "full_scale"});
        if (root.contains("timeline")) {
            readTimeline(root["timeline"]);
        }
        if (root.contains("channels")) {
            readChannels(root["channels"]);
        }
        if (root.contains("full_scale")) {
            config_.fullScale = fields_.number(root["full_scale"], "full_scale");
            if (!(config_.fullScale > 0) || !std::isfinite(config_.fullScale)) {
                fields_.fail("full_scale", "must be a positive number");
            }
        }
    }

  private:
    [[noreturn]] void fail(std::string_view key, std::string_view message) const {
        fields_.fail(key, message);
    }
    double number(const json& v, std::string_view key) const { return fields_.number(v, key); }
    double finite(const json& object, std::string_view field, double fallback,
                  const std::string& key) const {
        return fields_.finite(object, field, fallback, key);
    }

    ChannelSource source(const json& v, const std::string& key) const {
        if (!v.is_object()) {
            return ConstantSource{number(v, key)};
        }
        if (!v.contains("type") || !v["type"].is_string()) {
            fail(key, "an object needs \"type\": constant, sine, ramp or noise");
        }
        const std::string type = v["type"].get<std::string>();
        const auto allow = [&](std::initializer_list<std::string_view> fields) {
            for (const auto& [field, ignored] : v.items()) {
                if (field != "type" &&
                    std::find(fields.begin(), fields.end(), field) == fields.end()) {
                    fail(key + "." + field, "unknown key for a " + type + " channel");
                }
            }
        };
        ChannelSource result;
        if (type == "constant") {
            allow({"value"});
            result = ConstantSource{v.contains("value") ? number(v["value"], key + ".value") : 0};
        } else if (type == "sine") {
            allow({"amplitude", "period_s", "offset", "phase_deg"});
            result = SineSource{finite(v, "amplitude", 1, key), finite(v, "period_s", 1, key),
                                finite(v, "offset", 0, key), finite(v, "phase_deg", 0, key)};
        } else if (type == "ramp") {
            allow({"from", "to", "period_s"});
            result = RampSource{finite(v, "from", 0, key), finite(v, "to", 1, key),
                                finite(v, "period_s", 1, key)};
        } else if (type == "noise") {
            allow({"offset", "amplitude", "seed"});
            std::uint64_t seed = 1;
            if (v.contains("seed")) {
                if (!v["seed"].is_number_unsigned()) {
                    fail(key + ".seed", "must be a non-negative integer");
                }
                seed = v["seed"].get<std::uint64_t>();
            }
            result = NoiseSource{finite(v, "offset", 0, key), finite(v, "amplitude", 1, key), seed};
        } else {
            fail(key + ".type", "unknown type '" + type + "' (constant, sine, ramp, noise)");
        }
        try {
            validateSource(result);
        } catch (const InputError& e) {
            fail(key, e.what());
        }
        return result;
    }

    void readChannels(const json& v) {
        if (v.is_array()) {
            if (v.size() > protocol::kChannels) {
                fail("channels", "has more than 8 entries");
            }
            for (std::size_t ch = 0; ch < v.size(); ++ch) {
                if (!v[ch].is_null()) {
                    config_.channels[ch] = source(v[ch], "channels[" + std::to_string(ch) + "]");
                }
            }
            return;
        }
        if (!v.is_object()) {
            fail("channels", "must be an array or an object keyed \"0\" to \"7\"");
        }
        for (const auto& [key, value] : v.items()) {
            if (key.size() != 1 || key[0] < '0' || key[0] > '7') {
                fail("channels." + key, "is not a channel (\"0\" to \"7\")");
            }
            config_.channels[static_cast<std::size_t>(key[0] - '0')] =
                source(value, "channels." + key);
        }
    }

    void readTimeline(const json& v) {
        if (!v.is_object() || !v.contains("csv") || !v["csv"].is_string()) {
            fail("timeline", "must be an object with \"csv\": a file name");
        }
        for (const auto& [key, ignored] : v.items()) {
            if (key != "csv" && key != "interpolation") {
                fail("timeline." + key, "unknown key (csv, interpolation)");
            }
        }
        Interpolation interpolation = Interpolation::Step;
        if (v.contains("interpolation")) {
            const json& mode = v["interpolation"];
            if (mode == "linear") {
                interpolation = Interpolation::Linear;
            } else if (mode != "step") {
                fail("timeline.interpolation", "must be \"step\" or \"linear\"");
            }
        }
        std::filesystem::path csv = v["csv"].get<std::string>();
        if (csv.is_relative()) {
            csv = fields_.file().parent_path() / csv;
        }
        auto timeline = std::make_shared<const Timeline>(loadTimelineCsv(csv, interpolation));
        for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
            config_.channels[ch] = TimelineSource{timeline, ch};
        }
    }

    const ScenarioFields& fields_;
    ModuleConfig& config_;
};

} // namespace

ModuleConfig parseScenario(std::string_view text, const std::filesystem::path& file,
                           ModuleConfig base) {
    const ScenarioFields fields(file);
    ScenarioReader(fields, base).read(fields.parse(text));
    return base;
}

ModuleConfig loadScenario(const std::filesystem::path& file, ModuleConfig base) {
    return parseScenario(readInputFile(file), file, std::move(base));
}

} // namespace panelsim
