#include "sim/module/scenario_fields.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sim/base/value_text.h"
#include "sim/module/command_forms.h"

namespace panelsim {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kCommonKeys = {"address", "checksum", "late_delay_ms"};

template <typename List>
bool holds(const List& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

} // namespace

json ScenarioFields::parse(std::string_view text) const {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        // Syntax errors, and numbers beyond double range (1e999) anywhere in the file.
        throw InputError(file_.string() + ": not valid JSON: " + e.what());
    }
}

void ScenarioFields::fail(std::string_view key, std::string_view message) const {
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

void ScenarioFields::readCommon(const json& root, ModuleWireConfig& wire,
                                std::initializer_list<std::string_view> ownKeys) const {
    if (!root.is_object()) {
        fail("", "the top level must be an object");
    }
    std::string known;
    const auto name = [&](std::string_view k) {
        known += (known.empty() ? "" : ", ") + std::string(k);
    };
    std::for_each(kCommonKeys.begin(), kCommonKeys.end(), name);
    std::for_each(ownKeys.begin(), ownKeys.end(), name);
    name("faults");
    for (const auto& [key, value] : root.items()) {
        if (!holds(kCommonKeys, key) && !holds(ownKeys, key) && key != "faults") {
            fail(key, "unknown key (" + known + ")");
        }
    }
    if (root.contains("address")) {
        readAddress(root["address"], wire);
    }
    if (root.contains("checksum")) {
        if (!root["checksum"].is_boolean()) {
            fail("checksum", "must be true or false");
        }
        wire.checksum = root["checksum"].get<bool>();
    }
    if (root.contains("late_delay_ms")) {
        const json& v = root["late_delay_ms"];
        if (!v.is_number() || v.get<double>() < 0 ||
            v.get<double>() * 1000 >
                static_cast<double>(ModuleWireConfig::kMaxLateDelayMicroseconds)) {
            fail("late_delay_ms", "must be a number of milliseconds from 0 to 3600000");
        }
        wire.lateDelayMicroseconds =
            static_cast<std::uint64_t>(std::llround(v.get<double>() * 1000));
    }
    if (root.contains("faults")) {
        readFaults(root["faults"], wire);
    }
}

void ScenarioFields::readAddress(const json& v, ModuleWireConfig& wire) const {
    if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 255) {
        wire.address = static_cast<std::uint8_t>(v.get<long long>());
        return;
    }
    if (v.is_string()) {
        try {
            wire.address = parseModuleAddress(v.get<std::string>());
            return;
        } catch (const InputError&) {
        }
    }
    fail("address", "must be an integer from 0 to 255 (or a string \"0x00\" to \"0xFF\")");
}

double ScenarioFields::number(const json& v, std::string_view key) const {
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

double ScenarioFields::finite(const json& object, std::string_view field, double fallback,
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

void ScenarioFields::allowOnly(const json& object, std::initializer_list<std::string_view> fields,
                               const std::string& key, std::string_view what) const {
    for (const auto& [field, ignored] : object.items()) {
        if (field != "type" && std::find(fields.begin(), fields.end(), field) == fields.end()) {
            fail(key + "." + field, "unknown key for " + std::string(what));
        }
    }
}

std::size_t ScenarioFields::channelKey(const std::string& key, std::size_t channels,
                                       const std::string& prefix) const {
    if (key.size() != 1 || key[0] < '0' || static_cast<std::size_t>(key[0] - '0') >= channels) {
        fail(prefix + "." + key,
             "is not a channel (\"0\" to \"" + std::to_string(channels - 1) + "\")");
    }
    return static_cast<std::size_t>(key[0] - '0');
}

std::uint64_t ScenarioFields::microseconds(const json& v, const std::string& key) const {
    return secondsToMicroseconds(number(v, key), key, file_.string());
}

void ScenarioFields::readFaults(const json& v, ModuleWireConfig& wire) const {
    if (!v.is_array()) {
        fail("faults", "must be an array");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string key = "faults[" + std::to_string(i) + "]";
        const json& entry = v[i];
        if (entry.is_string()) {
            try {
                wire.faults.push_back(parseFaultOption(entry.get<std::string>()));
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
            fault.fromMicroseconds = secondsToMicroseconds(number(entry["from_s"], key + ".from_s"),
                                                           "from_s", file_.string() + ": " + key);
        }
        if (entry.contains("until_s")) {
            fault.untilMicroseconds = secondsToMicroseconds(
                number(entry["until_s"], key + ".until_s"), "until_s", file_.string() + ": " + key);
            if (*fault.untilMicroseconds <= fault.fromMicroseconds) {
                fail(key, "until_s must be after from_s");
            }
        }
        wire.faults.push_back(fault);
    }
}

} // namespace panelsim
