#include "sim/module/modbus_slave_model.h"

#include <algorithm>

#include "sim/base/input_error.h"
#include "sim/base/state_stream.h"

namespace panelsim {
namespace {

using modbus::Table;

constexpr std::array<std::string_view, 5> kFaultNames{"silence", "bad-crc", "exception", "late",
                                                      "wrong-address"};
constexpr std::array<std::string_view, 4> kTableKeys{"coils", "discrete", "holding", "input"};

std::size_t indexOf(Table t) {
    return static_cast<std::size_t>(t);
}

} // namespace

std::string_view modbusFaultName(ModbusFault kind) {
    return kFaultNames[static_cast<std::size_t>(kind)];
}

std::optional<ModbusFault> modbusFaultFromName(std::string_view name) {
    for (std::size_t i = 0; i < kFaultNames.size(); ++i) {
        if (kFaultNames[i] == name) {
            return static_cast<ModbusFault>(i);
        }
    }
    return std::nullopt;
}

std::vector<std::string> modbusFaultNames() {
    return {kFaultNames.begin(), kFaultNames.end()};
}

bool ScheduledModbusFault::activeAt(std::uint64_t now) const {
    return now >= fromMicroseconds && (!untilMicroseconds || now < *untilMicroseconds);
}

std::string_view tableKey(Table table) {
    return kTableKeys[indexOf(table)];
}

std::optional<Table> tableFromKey(std::string_view key) {
    for (const Table t : kTables) {
        if (tableKey(t) == key) {
            return t;
        }
    }
    return std::nullopt;
}

ModbusSlaveModel::ModbusSlaveModel(const ModbusSlaveConfig& config)
    : responder_(config.address), exceptionCode_(config.exceptionCode), faults_(config.faults) {
    for (const Table t : kTables) {
        tables_[indexOf(t)].assign(std::min(config.sizes[indexOf(t)], ModbusSlaveConfig::kMaxSize),
                                   0);
    }
    for (const auto& v : config.values) {
        set(v.table, v.address, v.value);
    }
}

std::uint32_t ModbusSlaveModel::size(Table table) const {
    return static_cast<std::uint32_t>(tables_[indexOf(table)].size());
}

std::uint16_t ModbusSlaveModel::read(Table table, std::uint16_t address) {
    return tables_[indexOf(table)].at(address);
}

void ModbusSlaveModel::write(Table table, std::uint16_t address, std::uint16_t value) {
    tables_[indexOf(table)].at(address) = value;
}

void ModbusSlaveModel::set(Table table, std::uint32_t address, std::uint32_t value) {
    if (address >= size(table)) {
        throw InputError(std::string(tableKey(table)) + " " + std::to_string(address) +
                         " is past the table's " + std::to_string(size(table)));
    }
    if (value > (modbus::holdsBits(table) ? 1U : 0xFFFFU)) {
        throw InputError(std::string(tableKey(table)) + " hold " +
                         (modbus::holdsBits(table) ? "0 or 1" : "0 to 65535") + ", not " +
                         std::to_string(value));
    }
    tables_[indexOf(table)][address] = static_cast<std::uint16_t>(value);
}

bool ModbusSlaveModel::faultActive(ModbusFault kind, std::uint64_t now) const {
    return std::any_of(faults_.begin(), faults_.end(), [&](const ScheduledModbusFault& f) {
        return f.kind == kind && f.activeAt(now);
    });
}

void ModbusSlaveModel::setFault(const ScheduledModbusFault& fault) {
    clearFault(fault.kind);
    faults_.push_back(fault);
}

void ModbusSlaveModel::clearFault(ModbusFault kind) {
    std::erase_if(faults_, [&](const ScheduledModbusFault& f) { return f.kind == kind; });
}

std::optional<ModbusSlaveOutput>
ModbusSlaveModel::respond(std::string_view bytes, std::optional<modbus::FrameError> dropped,
                          std::uint64_t now) {
    if (dropped) {
        responder_.counters().countDropped(*dropped);
        return std::nullopt;
    }
    modbus::SlaveAnswer answer;
    const auto decoded = modbus::decodeFrame(bytes);
    const auto* frame = std::get_if<modbus::Frame>(&decoded);
    if (faultActive(ModbusFault::Exception, now) && frame != nullptr &&
        frame->address == address() && !frame->pdu.empty()) {
        // Every request for this slave is refused with the chosen code; nothing is written.
        auto& c = responder_.counters();
        ++c.busMessages;
        ++c.slaveMessages;
        ++c.exceptions;
        answer.reply = modbus::encodeFrame(
            address(),
            modbus::encodeException(static_cast<std::uint8_t>(frame->pdu[0]), exceptionCode_));
    } else {
        answer = responder_.onFrame(bytes, *this);
    }
    if (answer.wrote) {
        ++writes_;
    }
    if (!answer.reply || faultActive(ModbusFault::Silence, now)) {
        return std::nullopt;
    }
    std::string reply = std::move(*answer.reply);
    if (faultActive(ModbusFault::WrongAddress, now)) {
        reply = modbus::encodeFrame(static_cast<std::uint8_t>(address() % 247 + 1),
                                    std::string_view(reply).substr(1, reply.size() - 3));
    }
    if (faultActive(ModbusFault::BadCrc, now)) {
        reply.back() = static_cast<char>(reply.back() ^ 0x5A);
    }
    return ModbusSlaveOutput{std::move(reply), faultActive(ModbusFault::Late, now)};
}

template <typename Stream, typename Self>
void ModbusSlaveModel::transfer(Stream& s, Self& self) {
    s.tag("modbus slave");
    for (auto& table : self.tables_) {
        s.sequence(table, {ModbusSlaveConfig::kMaxSize, "table entries", 4},
                   [&](auto& v) { s.u32(v, atMost<std::uint32_t>(0xFFFF, "register value")); });
    }
    s.u8(self.exceptionCode_);
    s.sequence(self.faults_, {16, "modbus faults"}, [&](auto& f) {
        s.enumeration(f.kind, ModbusFault::WrongAddress, "modbus fault");
        s.u64(f.fromMicroseconds);
        s.optionalU64(f.untilMicroseconds);
    });
    auto& c = self.responder_.counters();
    for (auto* n : {&c.busMessages, &c.crcErrors, &c.exceptions, &c.slaveMessages, &c.noResponses,
                    &c.tooShort, &c.tooLong, &c.broken}) {
        s.u64(*n);
    }
    s.u64(self.writes_);
}

void ModbusSlaveModel::save(StateWriter& out) const {
    transfer(out, *this);
}

void ModbusSlaveModel::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
