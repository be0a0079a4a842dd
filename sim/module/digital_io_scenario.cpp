#include "sim/module/digital_io_scenario.h"

#include <string>

#include <nlohmann/json.hpp>

#include "sim/base/input_file.h"
#include "sim/module/command_forms.h"
#include "sim/module/scenario_fields.h"

namespace panelsim {
namespace {

using nlohmann::json;

constexpr unsigned kChannels = DigitalIoConfig::kChannels;

class DigitalIoReader {
  public:
    DigitalIoReader(const ScenarioFields& fields, DigitalIoConfig& config)
        : fields_(fields), config_(config) {}

    void read(const json& root) {
        fields_.readCommon(root, config_, {"outputs", "inputs", "counters"});
        if (root.contains("outputs")) {
            readOutputs(root["outputs"]);
        }
        if (root.contains("inputs")) {
            perChannel(root["inputs"], "inputs",
                       [&](std::size_t k, const json& v, const std::string& key) {
                           config_.inputs[k] = input(v, key);
                       });
        }
        if (root.contains("counters")) {
            perChannel(root["counters"], "counters",
                       [&](std::size_t k, const json& v, const std::string& key) {
                           if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu) {
                               fields_.fail(key, "must be a count from 0 to 4294967295");
                           }
                           config_.counters[k] = v.get<std::uint32_t>();
                       });
        }
    }

  private:
    void readOutputs(const json& v) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFF) {
            config_.outputs = v.get<std::uint16_t>();
            return;
        }
        if (v.is_string()) {
            try {
                // The same forms as an address: 0 to 255, 0x00 to 0xFF.
                config_.outputs = parseModuleAddress(v.get<std::string>());
                return;
            } catch (const InputError&) {
            }
        }
        fields_.fail("outputs",
                     "must be a mask of outputs 0 to 7: 0 to 255, or \"0x00\" to \"0xFF\"");
    }

    // An object keyed "0" to "7", or an array of up to eight entries (null leaves a channel).
    template <typename Each>
    void perChannel(const json& v, const std::string& name, Each each) const {
        if (v.is_array()) {
            if (v.size() > kChannels) {
                fields_.fail(name, "has more than 8 entries");
            }
            for (std::size_t k = 0; k < v.size(); ++k) {
                if (!v[k].is_null()) {
                    each(k, v[k], name + "[" + std::to_string(k) + "]");
                }
            }
            return;
        }
        if (!v.is_object()) {
            fields_.fail(name, "must be an array or an object keyed \"0\" to \"7\"");
        }
        for (const auto& [key, value] : v.items()) {
            each(fields_.channelKey(key, kChannels, name), value, name + "." + key);
        }
    }

    DigitalSource input(const json& v, const std::string& key) const {
        if (v.is_boolean()) {
            return SteadyInput{v.get<bool>()};
        }
        if (!v.is_object() || !v.contains("type") || !v["type"].is_string()) {
            fields_.fail(key, "must be true, false or an object with \"type\": steady or pulse");
        }
        const std::string type = v["type"].get<std::string>();
        if (type == "steady") {
            fields_.allowOnly(v, {"on"}, key, "a steady input");
            if (v.contains("on") && !v["on"].is_boolean()) {
                fields_.fail(key + ".on", "must be true or false");
            }
            return SteadyInput{v.value("on", false)};
        }
        if (type != "pulse") {
            fields_.fail(key + ".type", "unknown type '" + type + "' (steady, pulse)");
        }
        fields_.allowOnly(v, {"period_s", "on_s", "start_s"}, key, "a pulse input");
        PulseInput pulse;
        if (v.contains("period_s")) {
            pulse.periodMicroseconds = fields_.microseconds(v["period_s"], key + ".period_s");
        }
        pulse.onMicroseconds = pulse.periodMicroseconds / 2;
        if (v.contains("on_s")) {
            pulse.onMicroseconds = fields_.microseconds(v["on_s"], key + ".on_s");
        }
        if (v.contains("start_s")) {
            pulse.startMicroseconds = fields_.microseconds(v["start_s"], key + ".start_s");
        }
        try {
            validateDigitalSource(pulse);
        } catch (const InputError& e) {
            fields_.fail(key, e.what());
        }
        return pulse;
    }

    const ScenarioFields& fields_;
    DigitalIoConfig& config_;
};

} // namespace

DigitalIoConfig parseDigitalIoScenario(std::string_view text, const std::filesystem::path& file,
                                       DigitalIoConfig base) {
    const ScenarioFields fields(file);
    DigitalIoReader(fields, base).read(fields.parse(text));
    return base;
}

DigitalIoConfig loadDigitalIoScenario(const std::filesystem::path& file, DigitalIoConfig base) {
    return parseDigitalIoScenario(readInputFile(file), file, std::move(base));
}

} // namespace panelsim
