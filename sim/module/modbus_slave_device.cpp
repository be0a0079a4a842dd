#include "sim/module/modbus_slave_device.h"

#include <charconv>

#include "sim/base/input_error.h"
#include "sim/base/input_file.h"
#include "sim/base/state_stream.h"
#include "sim/module/command_forms.h"

namespace panelsim {
namespace {

using modbus::Table;
using nlohmann::json;

unsigned bitsOf(const SerialSettings& s) {
    return 1U + static_cast<unsigned>(s.dataBits) + (s.parity == 'N' ? 0U : 1U) +
           static_cast<unsigned>(s.stopBits);
}

std::optional<std::uint32_t> number(std::string_view text) {
    std::uint32_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

std::uint32_t numberIn(std::string_view text, std::uint32_t low, std::uint32_t high,
                       const std::string& what, std::string_view option) {
    const auto v = number(text);
    if (!v || *v < low || *v > high) {
        throw InputError(std::string(option) + ": " + what + " '" + std::string(text) +
                         "' is not " + std::to_string(low) + " to " + std::to_string(high));
    }
    return *v;
}

std::vector<std::string> tableKeys() {
    std::vector<std::string> keys;
    for (const Table t : kTables) {
        keys.emplace_back(tableKey(t));
    }
    return keys;
}

Table tableNamed(std::string_view key, std::string_view option) {
    const auto t = tableFromKey(key);
    if (!t) {
        throw InputError(std::string(option) + ": no table '" + std::string(key) +
                         "' (coils, discrete, holding, input)");
    }
    return *t;
}

std::size_t index(Table t) {
    return static_cast<std::size_t>(t);
}

} // namespace

std::uint64_t wireNanoseconds(WireTime t) {
    return t.microseconds * 1000 + t.parts * 1000 / WireTime::kParts;
}

WireTime wireTimeAt(std::uint64_t ns) {
    const std::uint64_t rest = ns % 1000;
    return {ns / 1000, (rest * WireTime::kParts + 999) / 1000};
}

ModbusSlaveDevice::ModbusSlaveDevice(const ModbusSlaveConfig& config) : model_(config) {}

std::string ModbusSlaveDevice::description() const {
    return "Modbus slave at address " + std::to_string(model_.address());
}

void ModbusSlaveDevice::configure(const SerialSettings& settings) {
    receiver_.setTiming(modbus::RtuTiming::forLine(settings.baud, bitsOf(settings)));
}

void ModbusSlaveDevice::receive(char byte, WireTime at, DeviceOutputs&) {
    receiver_.byteIn(byte, wireNanoseconds(at));
}

std::optional<WireTime> ModbusSlaveDevice::nextDue() const {
    const auto ends = receiver_.frameEndsAt();
    return ends ? std::optional(wireTimeAt(*ends)) : std::nullopt;
}

void ModbusSlaveDevice::advance(WireTime now, DeviceOutputs& out) {
    while (const auto frame = receiver_.takeFrame(wireNanoseconds(now))) {
        const auto decoded = frame->decode();
        const auto* error = std::get_if<modbus::FrameError>(&decoded);
        const auto answer =
            model_.respond(frame->bytes, error != nullptr ? std::optional(*error) : std::nullopt,
                           now.microseconds);
        if (answer) {
            out.push_back({answer->bytes,
                           wireTimeAt(frame->endNs).plusMicroseconds(kTurnaroundMicroseconds),
                           answer->late});
        }
    }
}

std::vector<ControlSpec> ModbusSlaveDevice::controls() const {
    using Form = ArgumentSpec::Form;
    return {
        {"set",
         {{"table", Form::Choice, 0, 0, tableKeys(), false},
          {"address", Form::Integer, 0, 65535, {}, false},
          {"value", Form::Integer, 0, 65535, {}, false}},
         "the table's ADDRESS holds VALUE from now on (a coil or input 0 or 1)"},
        {"fault",
         {{"fault", Form::Choice, 0, 0, modbusFaultNames(), false},
          {"on", Form::Switch, 0, 0, {}, false},
          {"seconds", Form::Time, 0, 0, {}, true}},
         "switch a fault on from now (for SECONDS, or for ever) or off"},
        {"clear-faults", {}, "switch every fault off"},
    };
}

std::string ModbusSlaveDevice::control(const std::string& name, const ControlArguments& arguments,
                                       std::uint64_t nowMicroseconds) {
    if (name == "set") {
        const Table table = *tableFromKey(arguments.at("table").get<std::string>());
        const auto address = arguments.at("address").get<std::uint32_t>();
        const auto value = arguments.at("value").get<std::uint32_t>();
        model_.set(table, address, value);
        return std::string(tableKey(table)) + " " + std::to_string(address) + " holds " +
               std::to_string(value);
    }
    if (name == "fault") {
        const std::string fault = arguments.at("fault");
        if (!arguments.at("on").get<bool>()) {
            model_.clearFault(*modbusFaultFromName(fault));
            return "fault " + fault + " off";
        }
        ScheduledModbusFault scheduled{*modbusFaultFromName(fault), nowMicroseconds, std::nullopt};
        if (arguments.contains("seconds")) {
            scheduled.untilMicroseconds =
                nowMicroseconds + arguments.at("seconds").get<std::uint64_t>();
        }
        model_.setFault(scheduled);
        return "fault " + fault + " on";
    }
    if (name == "clear-faults") {
        model_.clearFaults();
        return "no faults";
    }
    throw InputError("the Modbus slave has no control '" + name + "'");
}

json ModbusSlaveDevice::state(std::uint64_t nowMicroseconds) const {
    json sizes = json::object();
    json tables = json::object();
    for (const Table t : kTables) {
        const auto& values = model_.values(t);
        sizes[std::string(tableKey(t))] = values.size();
        json set = json::object();
        for (std::size_t a = 0; a < values.size(); ++a) {
            if (values[a] != 0) {
                set[std::to_string(a)] = values[a];
            }
        }
        tables[std::string(tableKey(t))] = std::move(set);
    }
    json faults = json::array();
    for (const auto& f : model_.faults()) {
        if (f.activeAt(nowMicroseconds)) {
            faults.push_back(modbusFaultName(f.kind));
        }
    }
    const auto& c = model_.counters();
    return {{"address", model_.address()},
            {"sizes", sizes},
            {"tables", tables},
            {"faults", faults},
            {"counters",
             {{"bus_messages", c.busMessages},
              {"crc_errors", c.crcErrors},
              {"exceptions", c.exceptions},
              {"slave_messages", c.slaveMessages},
              {"no_responses", c.noResponses},
              {"too_short", c.tooShort},
              {"too_long", c.tooLong},
              {"broken", c.broken}}}};
}

void ModbusSlaveDevice::saveWire(StateWriter& out) const {
    out.tag("modbus slave wire");
    out.boolean(receiver_.receiving());
    out.text(receiver_.current().bytes, modbus::kMaxFrameBytes + 1);
    out.boolean(receiver_.current().broken);
    out.u64(receiver_.current().lastByteNs);
}

void ModbusSlaveDevice::restoreWire(StateReader& in) {
    in.tag("modbus slave wire");
    const bool receiving = in.boolean();
    modbus::ReceivedFrame frame;
    frame.bytes = in.text();
    if (frame.bytes.size() > modbus::kMaxFrameBytes + 1) {
        throw StateError("state holds a Modbus frame longer than the longest");
    }
    frame.broken = in.boolean();
    frame.lastByteNs = in.u64();
    receiver_.restoreCurrent(std::move(frame), receiving);
}

ScheduledModbusFault parseModbusFault(std::string_view text, std::string_view option) {
    const std::size_t at = text.find('@');
    const std::string_view kind = text.substr(0, at);
    const auto fault = modbusFaultFromName(kind);
    if (!fault) {
        throw InputError(std::string(option) + ": no Modbus fault '" + std::string(kind) +
                         "' (silence, bad-crc, exception, late, wrong-address)");
    }
    // The times as every fault option takes them.
    const ScheduledFault times = parseFaultOption(
        "silence" + (at == std::string_view::npos ? std::string() : std::string(text.substr(at))),
        option);
    return {*fault, times.fromMicroseconds, times.untilMicroseconds};
}

ModbusSlaveConfig parseModbusScenario(std::string_view text, const std::string& file,
                                      ModbusSlaveConfig config) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        throw InputError(file + ": not JSON (" + e.what() + ")");
    }
    const auto fail = [&](const std::string& what) { throw InputError(file + ": " + what); };
    if (!doc.is_object()) {
        fail("a Modbus scenario is a JSON object");
    }
    const auto integer = [&](const json& v, std::int64_t low, std::int64_t high,
                             const std::string& what) {
        if (!v.is_number_integer() || v.get<std::int64_t>() < low || v.get<std::int64_t>() > high) {
            fail(what + " must be a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high));
        }
        return v.get<std::int64_t>();
    };
    for (const auto& [key, value] : doc.items()) {
        if (key == "address") {
            config.address = static_cast<std::uint8_t>(integer(value, 1, 247, "address"));
        } else if (key == "exception") {
            config.exceptionCode = static_cast<std::uint8_t>(integer(value, 1, 255, "exception"));
        } else if (key == "tables") {
            if (!value.is_object()) {
                fail("tables must be an object");
            }
            for (const auto& [name, table] : value.items()) {
                const auto t = tableFromKey(name);
                if (!t || !table.is_object()) {
                    fail("tables." + name + ": not a table (coils, discrete, holding, input)");
                }
                if (table.contains("size")) {
                    config.sizes[index(*t)] = static_cast<std::uint32_t>(
                        integer(table["size"], 0, ModbusSlaveConfig::kMaxSize, name + ".size"));
                }
                const std::int64_t most = modbus::holdsBits(*t) ? 1 : 65535;
                for (const auto& [k, v] : table.items()) {
                    if (k == "size") {
                        continue;
                    }
                    const auto first = number(k);
                    if (!first || *first >= config.sizes[index(*t)]) {
                        fail("tables." + name + "." + k + ": not an address of the table");
                    }
                    const json list = v.is_array() ? v : json::array({v});
                    if (*first + list.size() > config.sizes[index(*t)]) {
                        fail("tables." + name + "." + k + ": runs past the table's end");
                    }
                    for (std::size_t i = 0; i < list.size(); ++i) {
                        config.values.push_back(
                            {*t, static_cast<std::uint16_t>(*first + i),
                             static_cast<std::uint16_t>(
                                 integer(list[i], 0, most, "tables." + name + "." + k))});
                    }
                }
            }
        } else if (key == "faults") {
            if (!value.is_array()) {
                fail("faults must be a list of texts (KIND, KIND@T1, KIND@T1-T2)");
            }
            for (const auto& f : value) {
                if (!f.is_string()) {
                    fail("faults must be a list of texts (KIND, KIND@T1, KIND@T1-T2)");
                }
                config.faults.push_back(parseModbusFault(f.get<std::string>(), file));
            }
        } else {
            fail("unknown key '" + key + "' (address, exception, tables, faults)");
        }
    }
    return config;
}

std::unique_ptr<Device> makeModbusSlave(const std::vector<std::string>& settings,
                                        std::string_view option) {
    ModbusSlaveConfig config;
    const auto valueOf = [](const std::string& s) { return s.substr(s.find('=') + 1); };
    bool scenario = false;
    for (const auto& s : settings) {
        if (s.starts_with("module=")) {
            if (scenario) {
                throw InputError(std::string(option) + ": one module=FILE only");
            }
            scenario = true;
            const std::string file = valueOf(s);
            config = parseModbusScenario(readInputFile(file), file, config);
        }
    }
    for (const auto& s : settings) {
        const std::size_t eq = s.find('=');
        const std::string key = s.substr(0, eq);
        if (s.starts_with("module=")) {
            continue;
        }
        if (eq == std::string::npos) {
            throw InputError(std::string(option) + ": the Modbus slave's setting '" + s +
                             "' has no value (address=N, module=FILE, TABLE=SIZE, "
                             "TABLE:ADDRESS=VALUE, exception=CODE, fault=KIND[@T1[-T2]])");
        }
        const std::string value = valueOf(s);
        if (key == "address") {
            config.address =
                static_cast<std::uint8_t>(numberIn(value, 1, 247, "the slave address", option));
        } else if (key == "exception") {
            config.exceptionCode =
                static_cast<std::uint8_t>(numberIn(value, 1, 255, "the exception code", option));
        } else if (key == "fault") {
            config.faults.push_back(parseModbusFault(value, option));
        } else if (const std::size_t colon = key.find(':'); colon != std::string::npos) {
            const Table t = tableNamed(key.substr(0, colon), option);
            const std::uint32_t address =
                numberIn(key.substr(colon + 1), 0, config.sizes[index(t)] - 1,
                         "the address in '" + s + "'", option);
            const std::uint32_t v = numberIn(value, 0, modbus::holdsBits(t) ? 1 : 65535,
                                             "the value in '" + s + "'", option);
            config.values.push_back(
                {t, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(v)});
        } else if (const auto t = tableFromKey(key)) {
            config.sizes[index(*t)] =
                numberIn(value, 0, ModbusSlaveConfig::kMaxSize, "the size of " + key, option);
        } else {
            throw InputError(std::string(option) + ": the Modbus slave has no setting '" + s +
                             "' (address=N, module=FILE, TABLE=SIZE, TABLE:ADDRESS=VALUE, "
                             "exception=CODE, fault=KIND[@T1[-T2]])");
        }
    }
    return std::make_unique<ModbusSlaveDevice>(config);
}

} // namespace panelsim
