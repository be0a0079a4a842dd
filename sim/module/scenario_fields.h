// What every module type's scenario file (JSON, docs/protocol.md) reads alike: the settings
// every module has (address, checksum, late_delay_ms, faults), numbers as users write them,
// and errors that name the file and the key.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/base/input_error.h"
#include "sim/module/module_answer.h"

namespace panelsim {

class ScenarioFields {
  public:
    explicit ScenarioFields(const std::filesystem::path& file) : file_(file) {}

    // The file's JSON; InputError for text that is not JSON (or holds a number beyond a
    // double's range anywhere).
    nlohmann::json parse(std::string_view text) const;

    // Checks that root is an object of no keys but the common ones and ownKeys, and reads
    // the common ones into wire.
    void readCommon(const nlohmann::json& root, ModuleWireConfig& wire,
                    std::initializer_list<std::string_view> ownKeys) const;

    [[noreturn]] void fail(std::string_view key, std::string_view message) const;
    // A number, or "nan", "inf", "-inf".
    double number(const nlohmann::json& v, std::string_view key) const;
    // object[field] as a finite number, fallback when absent.
    double finite(const nlohmann::json& object, std::string_view field, double fallback,
                  const std::string& key) const;
    // Every key of object is one of fields (or "type").
    void allowOnly(const nlohmann::json& object, std::initializer_list<std::string_view> fields,
                   const std::string& key, std::string_view what) const;
    // A channel's key ("0" to "N-1"), else fail naming prefix.key.
    std::size_t channelKey(const std::string& key, std::size_t channels,
                           const std::string& prefix) const;
    // Seconds as whole microseconds (from_s, period_s, ...), at least 0.
    std::uint64_t microseconds(const nlohmann::json& v, const std::string& key) const;

    const std::filesystem::path& file() const { return file_; }

  private:
    void readAddress(const nlohmann::json& v, ModuleWireConfig& wire) const;
    void readFaults(const nlohmann::json& v, ModuleWireConfig& wire) const;

    const std::filesystem::path& file_;
};

} // namespace panelsim
