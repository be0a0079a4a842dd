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

namespace panelsim {
namespace {

using nlohmann::json;

class ScenarioReader {
  public:
    ScenarioReader(const std::filesystem::path& file, ModuleConfig& config)
        : file_(file), config_(config) {}

    void read(const json& root) {
        if (!root.is_object()) {
            fail("", "the top level must be an object");
        }
        for (const auto& [key, value] : root.items()) {
            if (key != "address" && key != "checksum" && key != "late_delay_ms" &&
                key != "timeline" && key != "channels" && key != "faults") {
                fail(key, "unknown key (address, checksum, late_delay_ms, timeline, channels, "
                          "faults)");
            }
        }
        if (root.contains("address")) {
            readAddress(root["address"]);
        }
        if (root.contains("checksum")) {
            if (!root["checksum"].is_boolean()) {
                fail("checksum", "must be true or false");
            }
            config_.checksum = root["checksum"].get<bool>();
        }
        if (root.contains("late_delay_ms")) {
            const json& v = root["late_delay_ms"];
            if (!v.is_number() || v.get<double>() < 0 ||
                v.get<double>() * 1000 >
                    static_cast<double>(ModuleConfig::kMaxLateDelayMicroseconds)) {
                fail("late_delay_ms", "must be a number of milliseconds from 0 to 3600000");
            }
            config_.lateDelayMicroseconds =
                static_cast<std::uint64_t>(std::llround(v.get<double>() * 1000));
        }
        if (root.contains("timeline")) {
            readTimeline(root["timeline"]);
        }
        if (root.contains("channels")) {
            readChannels(root["channels"]);
        }
        if (root.contains("faults")) {
            readFaults(root["faults"]);
        }
    }

  private:
    [[noreturn]] void fail(std::string_view key, std::string_view message) const {
        // A key may hold any character JSON allows, a line break among them: the message must
        // stay one line, so such a key is shown escaped.
        std::string shown(key);
        if (std::any_of(shown.begin(), shown.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
            shown = json(shown).dump();
        }
        throw InputError(file_.string() + (shown.empty() ? "" : ": " + shown) + ": " +
                         std::string(message));
    }

    void readAddress(const json& v) {
        if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 255) {
            config_.address = static_cast<std::uint8_t>(v.get<long long>());
            return;
        }
        if (v.is_string()) {
            try {
                config_.address = parseModuleAddress(v.get<std::string>());
                return;
            } catch (const InputError&) {
            }
        }
        fail("address", "must be an integer from 0 to 255 (or a string \"0x00\" to \"0xFF\")");
    }

    double number(const json& v, std::string_view key) const {
        if (v.is_number()) {
            return v.get<double>();
        }
        if (v.is_string()) {
            if (const auto n = parseValueText(v.get<std::string>())) {
                return *n;
            }
        }
        fail(key, "must be a number (or \"nan\", \"inf\", \"-inf\")");
    }

    double finite(const json& object, std::string_view field, double fallback,
                  const std::string& key) const {
        if (!object.contains(field)) {
            return fallback;
        }
        const double value = number(object[std::string(field)], key + "." + std::string(field));
        if (!std::isfinite(value)) {
            fail(key + "." + std::string(field), "must be a finite number");
        }
        return value;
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
            csv = file_.parent_path() / csv;
        }
        auto timeline = std::make_shared<const Timeline>(loadTimelineCsv(csv, interpolation));
        for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
            config_.channels[ch] = TimelineSource{timeline, ch};
        }
    }

    void readFaults(const json& v) {
        if (!v.is_array()) {
            fail("faults", "must be an array");
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            const std::string key = "faults[" + std::to_string(i) + "]";
            const json& entry = v[i];
            if (entry.is_string()) {
                try {
                    config_.faults.push_back(parseFaultOption(entry.get<std::string>()));
                } catch (const InputError& e) {
                    fail(key, e.what());
                }
                continue;
            }
            if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string()) {
                fail(key, "must be \"KIND[@T1[-T2]]\" or an object with \"kind\"");
            }
            for (const auto& [field, ignored] : entry.items()) {
                if (field != "kind" && field != "from_s" && field != "until_s") {
                    fail(key + "." + field, "unknown key (kind, from_s, until_s)");
                }
            }
            const auto kind = faultFromName(entry["kind"].get<std::string>());
            if (!kind) {
                fail(key + ".kind", "unknown fault (" + faultNameList() + ")");
            }
            ScheduledFault fault{*kind, 0, std::nullopt};
            if (entry.contains("from_s")) {
                fault.fromMicroseconds =
                    secondsToMicroseconds(number(entry["from_s"], key + ".from_s"), "from_s",
                                          file_.string() + ": " + key);
            }
            if (entry.contains("until_s")) {
                fault.untilMicroseconds =
                    secondsToMicroseconds(number(entry["until_s"], key + ".until_s"), "until_s",
                                          file_.string() + ": " + key);
                if (*fault.untilMicroseconds <= fault.fromMicroseconds) {
                    fail(key, "until_s must be after from_s");
                }
            }
            config_.faults.push_back(fault);
        }
    }

    const std::filesystem::path& file_;
    ModuleConfig& config_;
};

} // namespace

ModuleConfig parseScenario(std::string_view text, const std::filesystem::path& file,
                           ModuleConfig base) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        // Syntax errors, and numbers beyond double range (1e999) anywhere in the file.
        throw InputError(file.string() + ": not valid JSON: " + e.what());
    }
    ScenarioReader(file, base).read(root);
    return base;
}

ModuleConfig loadScenario(const std::filesystem::path& file, ModuleConfig base) {
    return parseScenario(readInputFile(file), file, std::move(base));
}

} // namespace panelsim
