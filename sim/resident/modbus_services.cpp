#include "sim/resident/modbus_services.h"

#include "sim/base/state_stream.h"
#include "sim/resident/guest_layout.h"

namespace panelsim {
namespace {

using TableKind = modbus::Table;

constexpr std::uint32_t kTables = 4;

std::int32_t fail(std::string* why, std::int32_t status, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return status;
}

std::size_t bitBytes(std::size_t bits) {
    return (bits + 7) / 8;
}

bool holdsBitsAt(std::size_t index) {
    return index < 2;
}

std::size_t tableBytes(std::size_t index, std::uint32_t count) {
    return holdsBitsAt(index) ? bitBytes(count) : 2U * count;
}

// The image's buffers as the slave's tables, read and written in guest memory at each
// access (ranges were checked when the slave was registered).
class GuestTables final : public modbus::SlaveTables {
  public:
    GuestTables(Guest& guest, const std::array<GuestAddress, 4>& at,
                const std::array<std::uint32_t, 4>& counts)
        : guest_(guest), at_(at), counts_(counts) {}
    std::uint32_t size(TableKind t) const override {
        return at_[index(t)] != 0 ? counts_[index(t)] : 0;
    }
    std::uint16_t read(TableKind t, std::uint16_t address) override {
        const GuestAddress base = at_[index(t)];
        if (modbus::holdsBits(t)) {
            return static_cast<std::uint16_t>(
                (guest_.read8(base + address / 8U) >> (address % 8U)) & 1U);
        }
        return guest_.read16(base + 2U * address);
    }
    void write(TableKind t, std::uint16_t address, std::uint16_t value) override {
        const GuestAddress base = at_[index(t)];
        if (modbus::holdsBits(t)) {
            const GuestAddress byte = base + address / 8U;
            const auto mask = static_cast<std::uint8_t>(1U << (address % 8U));
            const std::uint8_t old = guest_.read8(byte);
            guest_.write8(byte, static_cast<std::uint8_t>(value != 0 ? old | mask : old & ~mask));
        } else {
            guest_.write16(base + 2U * address, value);
        }
    }

  private:
    static std::size_t index(TableKind t) { return static_cast<std::size_t>(t); }
    Guest& guest_;
    const std::array<GuestAddress, 4>& at_;
    const std::array<std::uint32_t, 4>& counts_;
};

} // namespace

unsigned bitsPerCharacter(const SerialSettings& s) {
    return 1U + static_cast<unsigned>(s.dataBits) + (s.parity == 'N' ? 0U : 1U) +
           static_cast<unsigned>(s.stopBits);
}

ModbusServices::ModbusServices(Guest& guest, ServiceHost& host, ModbusPortAccess& ports)
    : guest_(guest), ports_(ports) {
    for (PortState& p : state_) {
        for (std::size_t t = 0; t < kTables; ++t) {
            p.platformBuffers[t] = host.allocate(
                tableBytes(t, holdsBitsAt(t) ? kPlatformBits : kPlatformRegisters), 4);
        }
    }
}

ModbusServices::PortState* ModbusServices::state(std::uint32_t handle) {
    return handle >= 1 && handle <= kPorts ? &state_[handle - 1] : nullptr;
}

void ModbusServices::configure(PortState& p, const SerialSettings& settings) {
    p.master.configure(settings.baud, bitsPerCharacter(settings));
    p.slavePort.configure(settings.baud, bitsPerCharacter(settings));
}

std::vector<std::uint8_t> ModbusServices::take(const char* what, GuestAddress at,
                                               std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    try {
        if (at == 0 || std::uint64_t{at} + bytes > 0x1'0000'0000ULL) {
            throw GuestFault("no memory there");
        }
        guest_.read(at, out);
    } catch (const GuestFault&) {
        // The board's report names the service; this says which of its arguments.
        throw GuestFault("the " + std::string(what) + " at " + hex32(at) + " (" +
                         std::to_string(bytes) + " bytes) is outside the panel's memory");
    }
    return out;
}

std::int32_t ModbusServices::master(std::uint32_t handle, std::uint32_t slave,
                                    const modbus::Request& request, modbus::MasterResult* result,
                                    std::string* why) {
    const auto port = ports_.port(handle);
    PortState* p = state(handle);
    if (!port || p == nullptr) {
        return fail(why, modbus::kNoPort, "handle " + std::to_string(handle) + " is no open port");
    }
    configure(*p, port->settings);
    VirtualClock& clock = guest_.clock();
    const std::uint64_t now = clock.microseconds();
    const std::uint64_t timeout = std::uint64_t{port->timeoutMs} * 1000;
    if (port->wire == nullptr) {
        // Nothing plugged in: the request goes nowhere and no reply comes.
        clock.advanceMicroseconds(
            slave == modbus::kBroadcast ? modbus::ModbusMaster::kTurnaroundMicroseconds : timeout);
        return slave == modbus::kBroadcast
                   ? modbus::kOk
                   : fail(why, modbus::kTimeout, "nothing is plugged into the port");
    }
    *result =
        p->master.transact(*port->wire, static_cast<std::uint8_t>(slave), request, timeout, now);
    clock.advanceMicroseconds(result->endMicroseconds > now ? result->endMicroseconds - now : 0);
    if (result->status != modbus::kOk) {
        return fail(why, result->status, result->why);
    }
    return modbus::kOk;
}

namespace {

// Slave 1 … 247, or 0 for a write.
bool slaveInRange(std::uint32_t slave, bool write) {
    return slave <= modbus::kMaxSlaveAddress && (write || slave != modbus::kBroadcast);
}

std::optional<std::string> checkCall(std::uint32_t slave, bool write, std::uint32_t function,
                                     std::uint32_t one, std::uint32_t other, std::uint32_t start,
                                     std::uint32_t count) {
    if (function != one && function != other) {
        return "function " + std::to_string(function) + " is not " + std::to_string(one) + " or " +
               std::to_string(other);
    }
    if (!slaveInRange(slave, write)) {
        return "slave " + std::to_string(slave) + " is not 1 to 247" + (write ? " or 0" : "");
    }
    if (start > 0xFFFF || count > 0xFFFF) {
        return "start " + std::to_string(start) + " or count " + std::to_string(count) +
               " past 65535";
    }
    return std::nullopt;
}

modbus::Request requestOf(std::uint32_t function, std::uint32_t start, std::uint32_t count) {
    modbus::Request r;
    r.function = static_cast<std::uint8_t>(function);
    r.address = static_cast<std::uint16_t>(start);
    r.count = static_cast<std::uint16_t>(count);
    return r;
}

} // namespace

std::int32_t ModbusServices::readRegisters(std::uint32_t handle, std::uint32_t slave,
                                           std::uint32_t function, std::uint32_t start,
                                           std::uint32_t count, GuestAddress values,
                                           std::string* why) {
    if (const auto refused = checkCall(slave, false, function, modbus::kReadHoldingRegisters,
                                       modbus::kReadInputRegisters, start, count)) {
        return fail(why, modbus::kBadArgument, *refused);
    }
    const modbus::Request request = requestOf(function, start, count);
    if (const auto refused = modbus::checkRequest(request)) {
        return fail(why, modbus::kBadArgument, *refused);
    }
    take("values buffer", values, 2U * count);
    modbus::MasterResult result;
    const std::int32_t status = master(handle, slave, request, &result, why);
    if (status == modbus::kOk) {
        std::vector<std::uint8_t> bytes;
        for (const std::uint16_t v : result.values) {
            bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        guest_.write(values, bytes);
    }
    return status;
}

std::int32_t ModbusServices::writeRegisters(std::uint32_t handle, std::uint32_t slave,
                                            std::uint32_t function, std::uint32_t start,
                                            std::uint32_t count, GuestAddress values,
                                            std::string* why) {
    if (const auto refused = checkCall(slave, true, function, modbus::kWriteSingleRegister,
                                       modbus::kWriteMultipleRegisters, start, count)) {
        return fail(why, modbus::kBadArgument, *refused);
    }
    modbus::Request request = requestOf(function, start, count);
    if (count <= modbus::kMaxWriteRegisters) {
        const auto bytes = take("values buffer", values, 2U * count);
        for (std::size_t i = 0; i < count; ++i) {
            request.values.push_back(
                static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        }
    }
    if (const auto refused = modbus::checkRequest(request)) {
        return fail(why, modbus::kBadArgument, *refused);
    }
    modbus::MasterResult result;
    return master(handle, slave, request, &result, why);
}

std::int32_t ModbusServices::readBits(std::uint32_t handle, std::uint32_t slave,
                                      std::uint32_t function, std::uint32_t start,
                                      std::uint32_t count, GuestAddress bits, std::string* why) {
    if (const auto refused = checkCall(slave, false, function, modbus::kReadCoils,
                                       modbus::kReadDiscreteInputs, start, count)) {
        return fail(why, modbus::kBadArgument, *refused);
    }
    const modbus::Request request = requestOf(function, start, count);
    if (const auto refused = modbus::checkRequest(request)) {
        return fail(why, modbus::kBadArgument, *refused);
    }
    take("bits buffer", bits, bitBytes(count));
    modbus::MasterResult result;
    const std::int32_t status = master(handle, slave, request, &result, why);
    if (status == modbus::kOk) {
        // Whole bytes are stored: the bits past the count are 0.
        std::vector<std::uint8_t> bytes(bitBytes(count), 0);
        for (std::size_t i = 0; i < result.values.size(); ++i) {
            if (result.values[i] != 0) {
                bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1U << (i % 8)));
            }
        }
        guest_.write(bits, bytes);
    }
    return status;
}

std::int32_t ModbusServices::writeBits(std::uint32_t handle, std::uint32_t slave,
                                       std::uint32_t function, std::uint32_t start,
                                       std::uint32_t count, GuestAddress bits, std::string* why) {
    if (const auto refused = checkCall(slave, true, function, modbus::kWriteSingleCoil,
                                       modbus::kWriteMultipleCoils, start, count)) {
        return fail(why, modbus::kBadArgument, *refused);
    }
    modbus::Request request = requestOf(function, start, count);
    if (count <= modbus::kMaxWriteBits) {
        const auto bytes = take("bits buffer", bits, bitBytes(count));
        for (std::size_t i = 0; i < count; ++i) {
            request.values.push_back(static_cast<std::uint16_t>((bytes[i / 8] >> (i % 8)) & 1U));
        }
    }
    if (const auto refused = modbus::checkRequest(request)) {
        return fail(why, modbus::kBadArgument, *refused);
    }
    modbus::MasterResult result;
    return master(handle, slave, request, &result, why);
}

std::int32_t ModbusServices::setSilentInterval(std::uint32_t handle, std::uint32_t microseconds,
                                               std::string* why) {
    PortState* p = state(handle);
    if (!ports_.port(handle) || p == nullptr) {
        return fail(why, modbus::kNoPort, "handle " + std::to_string(handle) + " is no open port");
    }
    if (microseconds > kMaxSilenceMicroseconds) {
        return fail(why, modbus::kBadArgument,
                    std::to_string(microseconds) + " µs is more than a second of silence");
    }
    p->master.setSilentInterval(microseconds);
    p->slavePort.setSilentInterval(microseconds);
    return modbus::kOk;
}

std::int32_t ModbusServices::registerSlave(std::uint32_t handle, GuestAddress record,
                                           std::string* why) {
    PortState* p = state(handle);
    if (!ports_.port(handle) || p == nullptr) {
        return fail(why, modbus::kNoPort, "handle " + std::to_string(handle) + " is no open port");
    }
    const auto bytes = take("slave record", record, guest_layout::ModbusSlave::kBytes);
    using Record = guest_layout::ModbusSlave;
    const auto word = [&](std::uint32_t at) {
        return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                          (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
    };
    const std::uint32_t address = word(Record::kAddress);
    if (address < 1 || address > modbus::kMaxSlaveAddress) {
        return fail(why, modbus::kBadArgument,
                    "slave address " + std::to_string(address) + " is not 1 to 247");
    }
    std::array<Table, 4> tables{};
    for (std::size_t t = 0; t < kTables; ++t) {
        const GuestAddress at = word(Record::buffer(static_cast<std::uint32_t>(t)));
        const std::uint32_t count = word(Record::count(static_cast<std::uint32_t>(t)));
        const std::uint32_t platformMost = holdsBitsAt(t) ? kPlatformBits : kPlatformRegisters;
        if (count > kMaxTableSize || (at == 0 && count > platformMost)) {
            return fail(why, modbus::kBadArgument,
                        std::string(modbus::tableName(static_cast<modbus::Table>(t))) + " count " +
                            std::to_string(count) + " is more than " +
                            std::to_string(at == 0 ? platformMost : kMaxTableSize));
        }
        if (count > 0 && at != 0) {
            take("table buffer", at, tableBytes(t, count));
        }
        tables[t] = {count == 0 ? 0 : (at != 0 ? at : p->platformBuffers[t]), count};
    }
    for (std::size_t t = 0; t < kTables; ++t) {
        if (tables[t].count > 0 && tables[t].at == p->platformBuffers[t]) {
            const std::vector<std::uint8_t> zero(
                tableBytes(t, holdsBitsAt(t) ? kPlatformBits : kPlatformRegisters), 0);
            guest_.write(p->platformBuffers[t], zero);
        }
    }
    p->slave.registered = true;
    p->slave.tables = tables;
    p->slave.responder.setAddress(static_cast<std::uint8_t>(address));
    return modbus::kOk;
}

std::int32_t ModbusServices::processCommands(std::uint32_t handle, std::uint32_t timeoutMs,
                                             std::string* why) {
    PortState* p = state(handle);
    const auto port = ports_.port(handle);
    if (!port || p == nullptr) {
        return fail(why, modbus::kNoPort, "handle " + std::to_string(handle) + " is no open port");
    }
    if (!p->slave.registered) {
        return fail(why, modbus::kNoPort, "no slave is registered on the port");
    }
    VirtualClock& clock = guest_.clock();
    const std::uint64_t now = clock.microseconds();
    const std::uint64_t timeout = std::uint64_t{timeoutMs} * 1000;
    if (port->wire == nullptr) {
        clock.advanceMicroseconds(timeout);
        return 0;
    }
    configure(*p, port->settings);
    std::array<GuestAddress, 4> at{};
    std::array<std::uint32_t, 4> counts{};
    for (std::size_t t = 0; t < kTables; ++t) {
        at[t] = p->slave.tables[t].at;
        counts[t] = p->slave.tables[t].count;
    }
    GuestTables tables(guest_, at, counts);
    const modbus::SlaveProcessed done =
        p->slavePort.process(*port->wire, p->slave.responder, tables, timeout, now);
    clock.advanceMicroseconds(done.endMicroseconds > now ? done.endMicroseconds - now : 0);
    return done.taken;
}

GuestAddress ModbusServices::buffer(std::uint32_t handle, std::uint32_t table) const {
    if (handle < 1 || handle > kPorts || table < 1 || table > kTables) {
        return 0;
    }
    const Slave& s = state_[handle - 1].slave;
    return s.registered ? s.tables[table - 1].at : 0;
}

const modbus::MasterCounters& ModbusServices::masterCounters(std::uint32_t handle) const {
    return state_.at(handle - 1).master.counters();
}

const modbus::SlaveCounters* ModbusServices::slaveCounters(std::uint32_t handle) const {
    if (handle < 1 || handle > kPorts || !state_[handle - 1].slave.registered) {
        return nullptr;
    }
    return &state_[handle - 1].slave.responder.counters();
}

template <typename Stream, typename Self>
void ModbusServices::transfer(Stream& s, Self& self) {
    s.tag("modbus");
    for (auto& p : self.state_) {
        std::uint32_t silence = p.master.silentInterval();
        s.u32(silence, atMost(kMaxSilenceMicroseconds, "modbus silent interval"));
        if constexpr (Stream::kReading) {
            p.master.setSilentInterval(silence);
            p.slavePort.setSilentInterval(silence);
        }
        std::optional<std::uint64_t> quiet = p.master.quietFrom();
        s.optionalU64(quiet);
        if constexpr (Stream::kReading) {
            p.master.restoreQuietFrom(quiet);
        }
        s.boolean(p.slave.registered);
        std::uint32_t address = p.slave.responder.address();
        s.u32(address, atMost<std::uint32_t>(modbus::kMaxSlaveAddress, "modbus slave address"));
        if constexpr (Stream::kReading) {
            p.slave.responder.setAddress(static_cast<std::uint8_t>(address));
        }
        for (auto& t : p.slave.tables) {
            s.u32(t.at);
            s.u32(t.count, atMost(kMaxTableSize, "modbus table size"));
        }
        auto& c = p.slave.responder.counters();
        for (auto* n : {&c.busMessages, &c.crcErrors, &c.exceptions, &c.slaveMessages,
                        &c.noResponses, &c.tooShort, &c.tooLong, &c.broken}) {
            s.u64(*n);
        }
    }
}

void ModbusServices::save(StateWriter& out) const {
    transfer(out, *this);
}

void ModbusServices::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
