#include "sim/module/modbus_master_device.h"

#include <algorithm>
#include <charconv>

#include "sim/base/input_error.h"
#include "sim/base/state_stream.h"
#include "sim/base/value_text.h"
#include "sim/module/modbus_slave_device.h"
#include "sim/module/modbus_slave_model.h"

namespace panelsim {
namespace {

using modbus::Table;
using nlohmann::json;

std::uint8_t readFunction(Table t) {
    switch (t) {
    case Table::Coils:
        return modbus::kReadCoils;
    case Table::DiscreteInputs:
        return modbus::kReadDiscreteInputs;
    case Table::HoldingRegisters:
        return modbus::kReadHoldingRegisters;
    case Table::InputRegisters:
        return modbus::kReadInputRegisters;
    }
    return 0;
}

std::optional<std::uint32_t> number(std::string_view text) {
    std::uint32_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

} // namespace

ModbusMasterDevice::ModbusMasterDevice(ModbusMasterConfig config)
    : config_(std::move(config)), results_(config_.polls.size()) {}

std::string ModbusMasterDevice::description() const {
    return "Modbus master polling slave " + std::to_string(config_.slave);
}

void ModbusMasterDevice::configure(const SerialSettings& settings) {
    const unsigned bits = 1U + static_cast<unsigned>(settings.dataBits) +
                          (settings.parity == 'N' ? 0U : 1U) +
                          static_cast<unsigned>(settings.stopBits);
    receiver_.setTiming(modbus::RtuTiming::forLine(settings.baud, bits));
    byteNs_ = receiver_.timing().characterNs;
}

void ModbusMasterDevice::receive(char byte, WireTime at, DeviceOutputs&) {
    receiver_.byteIn(byte, wireNanoseconds(at));
}

std::optional<WireTime> ModbusMasterDevice::nextDue() const {
    if (const auto ends = receiver_.frameEndsAt()) {
        return wireTimeAt(*ends);
    }
    if (pending_) {
        return wireTimeAt(pending_->deadlineNs);
    }
    // A request waits for the line to have been quiet for a silence.
    const std::uint64_t quiet =
        receiver_.lastByteNs() ? *receiver_.lastByteNs() + receiver_.timing().silenceNs : 0;
    if (!writes_.empty()) {
        return wireTimeAt(quiet);
    }
    if (polling_ && !config_.polls.empty()) {
        return wireTimeAt(std::max(nextRoundNs_, quiet));
    }
    return std::nullopt;
}

void ModbusMasterDevice::finish(const std::string& status,
                                const std::vector<std::uint16_t>& values) {
    if (pending_->poll) {
        PollResult& r = results_[*pending_->poll];
        r.status = status;
        if (status == "ok") {
            r.values = values;
        }
    } else {
        lastWrite_ = status;
    }
    pending_.reset();
}

void ModbusMasterDevice::start(const modbus::Request& request, std::optional<std::size_t> poll,
                               std::uint64_t nowNs, DeviceOutputs& out) {
    const std::string frame = modbus::encodeFrame(config_.slave, modbus::encodeRequest(request));
    out.push_back({frame, wireTimeAt(nowNs), false});
    ++requests_;
    pending_ =
        Pending{request, poll, nowNs + byteNs_ * frame.size() + config_.timeoutMicroseconds * 1000};
}

void ModbusMasterDevice::advance(WireTime now, DeviceOutputs& out) {
    const std::uint64_t nowNs = wireNanoseconds(now);
    while (const auto frame = receiver_.takeFrame(nowNs)) {
        const auto decoded = frame->decode();
        const auto* f = std::get_if<modbus::Frame>(&decoded);
        std::optional<modbus::Reply> reply;
        if (pending_ && f != nullptr && f->address == config_.slave) {
            reply = modbus::parseReply(pending_->request, f->pdu);
        }
        if (!reply) {
            ++dropped_;
            continue;
        }
        ++replies_;
        if (reply->exception != 0) {
            ++exceptions_;
            finish(modbus::exceptionName(reply->exception), {});
        } else {
            finish("ok", reply->values);
        }
    }
    if (pending_ && !receiver_.receiving() && nowNs >= pending_->deadlineNs) {
        ++timeouts_;
        finish("no reply", {});
    }
    if (pending_ || receiver_.receiving()) {
        return;
    }
    // The line must be quiet for a silence before the next request.
    if (receiver_.lastByteNs() && nowNs < *receiver_.lastByteNs() + receiver_.timing().silenceNs) {
        return;
    }
    if (!writes_.empty()) {
        const modbus::Request w = writes_.front();
        writes_.pop_front();
        start(w, std::nullopt, nowNs, out);
        return;
    }
    if (!polling_ || config_.polls.empty() || nowNs < nextRoundNs_) {
        return;
    }
    const ModbusPoll& p = config_.polls[nextPoll_];
    start({readFunction(p.table), p.start, p.count, {}, {}}, nextPoll_, nowNs, out);
    if (++nextPoll_ == config_.polls.size()) {
        nextPoll_ = 0;
        nextRoundNs_ = std::max(nextRoundNs_ + config_.everyMicroseconds * 1000, nowNs);
    }
}

std::vector<ControlSpec> ModbusMasterDevice::controls() const {
    using Form = ArgumentSpec::Form;
    return {
        {"write",
         {{"table", Form::Choice, 0, 0, {"coils", "holding"}, false},
          {"address", Form::Integer, 0, 65535, {}, false},
          {"value", Form::Integer, 0, 65535, {}, false}},
         "write VALUE to the panel's TABLE ADDRESS (a coil 0 or 1)"},
        {"polling", {{"on", Form::Switch, 0, 0, {}, false}}, "poll the panel or stop"},
    };
}

std::string ModbusMasterDevice::control(const std::string& name, const ControlArguments& arguments,
                                        std::uint64_t nowMicroseconds) {
    if (name == "write") {
        const std::string table = arguments.at("table");
        const auto address = arguments.at("address").get<std::uint16_t>();
        const auto value = arguments.at("value").get<std::uint32_t>();
        if (table == "coils" && value > 1) {
            throw InputError("a coil is 0 or 1, not " + std::to_string(value));
        }
        if (writes_.size() >= kMaxQueued) {
            throw InputError("the Modbus master has " + std::to_string(kMaxQueued) +
                             " writes waiting already");
        }
        writes_.push_back(
            {table == "coils" ? modbus::kWriteSingleCoil : modbus::kWriteSingleRegister,
             address,
             1,
             {static_cast<std::uint16_t>(value)},
             {}});
        nextRoundNs_ = std::max(nextRoundNs_, nowMicroseconds * 1000);
        return "writes " + std::to_string(value) + " to " + table + " " + std::to_string(address);
    }
    if (name == "polling") {
        polling_ = arguments.at("on").get<bool>();
        if (polling_) {
            nextRoundNs_ = std::max(nextRoundNs_, nowMicroseconds * 1000);
        }
        return polling_ ? "polling" : "not polling";
    }
    throw InputError("the Modbus master has no control '" + name + "'");
}

json ModbusMasterDevice::state(std::uint64_t) const {
    json polls = json::array();
    for (std::size_t i = 0; i < config_.polls.size(); ++i) {
        const ModbusPoll& p = config_.polls[i];
        polls.push_back({{"table", tableKey(p.table)},
                         {"start", p.start},
                         {"count", p.count},
                         {"values", results_[i].values},
                         {"status", results_[i].status}});
    }
    return {{"slave", config_.slave},
            {"polling", polling_},
            {"polls", polls},
            {"last_write", lastWrite_},
            {"counters",
             {{"requests", requests_},
              {"replies", replies_},
              {"timeouts", timeouts_},
              {"exceptions", exceptions_},
              {"dropped", dropped_}}}};
}

template <typename Stream, typename Self>
void ModbusMasterDevice::transfer(Stream& s, Self& self) {
    s.tag("modbus master");
    s.boolean(self.polling_);
    s.u64(self.nextRoundNs_);
    s.u64(self.nextPoll_, atMost<std::size_t>(self.config_.polls.size(), "poll index"));
    s.sequence(self.results_, {self.config_.polls.size(), "poll results"}, [&](auto& r) {
        s.sequence(r.values, {modbus::kMaxReadBits, "polled values", 4},
                   [&](auto& v) { s.u32(v, atMost<std::uint32_t>(0xFFFF, "polled value")); });
        s.text(r.status, 64);
    });
    s.text(self.lastWrite_, 64);
    for (auto* n :
         {&self.requests_, &self.replies_, &self.timeouts_, &self.exceptions_, &self.dropped_}) {
        s.u64(*n);
    }
    s.sequence(self.writes_, {kMaxQueued, "queued writes"}, [&](auto& w) {
        s.u8(w.function);
        s.u32(w.address, atMost<std::uint32_t>(0xFFFF, "write address"));
        s.sequence(w.values, {1, "write values", 4},
                   [&](auto& v) { s.u32(v, atMost<std::uint32_t>(0xFFFF, "write value")); });
        if constexpr (Stream::kReading) {
            w.count = 1;
        }
    });
}

void ModbusMasterDevice::save(StateWriter& out) const {
    transfer(out, *this);
}

void ModbusMasterDevice::restore(StateReader& in) {
    transfer(in, *this);
    if (results_.size() != config_.polls.size()) {
        throw StateError("state holds another number of Modbus polls");
    }
}

template <typename Stream, typename Self>
void ModbusMasterDevice::transferWire(Stream& s, Self& self, modbus::ReceivedFrame& frame,
                                      bool& receiving) {
    s.tag("modbus master wire");
    bool pending = self.pending_.has_value();
    s.boolean(pending);
    if constexpr (Stream::kReading) {
        self.pending_.reset();
        if (pending) {
            self.pending_ = Pending{};
        }
    }
    if (pending) {
        auto& p = *self.pending_;
        s.u8(p.request.function);
        s.u32(p.request.address, atMost<std::uint32_t>(0xFFFF, "request address"));
        s.u32(p.request.count, atMost<std::uint32_t>(0xFFFF, "request count"));
        s.sequence(p.request.values, {modbus::kMaxWriteBits, "request values", 4},
                   [&](auto& v) { s.u32(v, atMost<std::uint32_t>(0xFFFF, "request value")); });
        std::optional<std::uint64_t> poll;
        if (p.poll) {
            poll = *p.poll;
        }
        s.optionalU64(poll, atMost<std::uint64_t>(self.config_.polls.size(), "poll index"));
        if constexpr (Stream::kReading) {
            p.poll.reset();
            if (poll) {
                p.poll = static_cast<std::size_t>(*poll);
            }
        }
        s.u64(p.deadlineNs);
    }
    s.boolean(receiving);
    s.text(frame.bytes, modbus::kMaxFrameBytes + 1);
    s.boolean(frame.broken);
    s.u64(frame.lastByteNs);
}

void ModbusMasterDevice::saveWire(StateWriter& out) const {
    modbus::ReceivedFrame frame = receiver_.current();
    bool receiving = receiver_.receiving();
    transferWire(out, *this, frame, receiving);
}

void ModbusMasterDevice::restoreWire(StateReader& in) {
    modbus::ReceivedFrame frame;
    bool receiving = false;
    transferWire(in, *this, frame, receiving);
    receiver_.restoreCurrent(std::move(frame), receiving);
}

std::unique_ptr<Device> makeModbusMaster(const std::vector<std::string>& settings,
                                         std::string_view option) {
    ModbusMasterConfig config;
    const std::string usage = " (slave=N, poll=TABLE:START:COUNT, every=TIME, timeout=TIME)";
    for (const auto& s : settings) {
        const std::size_t eq = s.find('=');
        const std::string key = s.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : s.substr(eq + 1);
        const auto bad = [&](const std::string& what) {
            return InputError(std::string(option) + ": " + what + usage);
        };
        if (key == "slave") {
            const auto n = number(value);
            if (!n || *n < 1 || *n > 247) {
                throw bad("the slave address '" + value + "' is not 1 to 247");
            }
            config.slave = static_cast<std::uint8_t>(*n);
        } else if (key == "poll") {
            const std::size_t a = value.find(':');
            const std::size_t b = value.find(':', a == std::string::npos ? a : a + 1);
            const auto table = tableFromKey(value.substr(0, a));
            // (Each optional made in one branch: gcc 12 at -O2 takes a payload left unset by a
            // conditional's empty branch for one read uninitialised.)
            std::optional<std::uint32_t> start;
            std::optional<std::uint32_t> count;
            if (a != std::string::npos) {
                start = number(value.substr(a + 1, b - a - 1));
            }
            if (b != std::string::npos) {
                count = number(value.substr(b + 1));
            }
            modbus::Request probe;
            if (table && start && count) {
                probe = {readFunction(*table),
                         static_cast<std::uint16_t>(*start),
                         static_cast<std::uint16_t>(*count),
                         {},
                         {}};
            }
            if (!table || !start || !count || *start > 65535 || *count > 65535 ||
                modbus::checkRequest(probe)) {
                throw bad("the poll '" + value + "' is not TABLE:START:COUNT within the limits");
            }
            config.polls.push_back(
                {*table, static_cast<std::uint16_t>(*start), static_cast<std::uint16_t>(*count)});
        } else if (key == "every" || key == "timeout") {
            const auto us = parseTimeText(value, 3600);
            if (!us || *us == 0) {
                throw bad("the time '" + value + "' is not one (" + std::string(kTimeTextForms) +
                          ", above 0, at most an hour)");
            }
            (key == "every" ? config.everyMicroseconds : config.timeoutMicroseconds) = *us;
        } else {
            throw bad("the Modbus master has no setting '" + s + "'");
        }
    }
    if (config.polls.size() > 32) {
        throw InputError(std::string(option) + ": at most 32 polls");
    }
    return std::make_unique<ModbusMasterDevice>(std::move(config));
}

} // namespace panelsim
