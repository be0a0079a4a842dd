#include "sim/resident/serial_ports.h"

#include "sim/base/state_stream.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <vector>

namespace panelsim {
namespace {

constexpr std::array<std::uint32_t, 11> kBaudRates{1200,  2400,   4800,   9600,   19200, 38400,
                                                   57600, 115200, 230400, 460800, 921600};

// Strips spaces only, so a tab stays and makes the field invalid. The result is a view into the
// caller's text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

// Takes digits only, without a sign. Leading zeros pass, so "08" gives 8.
std::optional<std::uint32_t> decimal(std::string_view s) {
    std::uint32_t value = 0;
    if (s.empty() ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A value beyond 32 bits, such as 4294967296, is reported as an error here instead of
    // wrapping.
    if (error != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Lets each check in parsePortText fail in one statement, whether or not the caller wants a
// reason.
std::optional<PortText> refuse(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return std::nullopt;
}

std::optional<unsigned> portNumber(std::string_view name) {
    // The length test comes first because the indexing depends on it. "com3" gives 3; "COM5" and
    // "COM10" fail.
    if (name.size() != 4 || upper(name[0]) != 'C' || upper(name[1]) != 'O' ||
        upper(name[2]) != 'M' || name[3] < '1' || name[3] > '0' + static_cast<int>(kSerialPorts)) {
        return std::nullopt;
    }
    return static_cast<unsigned>(name[3] - '0');
}

} // namespace

std::optional<PortText> parsePortText(std::string_view text, std::string* why) {
    if (text.size() > kMaxPortText) {
        return refuse(why, "configuration text longer than " + std::to_string(kMaxPortText));
    }
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // On the last field comma is npos, so the count is huge and substr cuts it at the end of
        // the text. A trailing comma gives a final empty field: "COM1,9600," counts as 3.
        fields.push_back(trim(text.substr(start, comma - start)));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (fields.size() != 5) {
        return refuse(why, "expected 5 fields (port,baud,parity,data bits,stop bits), got " +
                               std::to_string(fields.size()));
    }
    PortText out;
    const auto number = portNumber(fields[0]);
    if (!number) {
        return refuse(why, "unknown port '" + std::string(fields[0]) + "' (COM1 to COM4)");
    }
    out.number = *number;
    // Rebuilt from the number, so "com2" is stored and later recorded as "COM2".
    out.settings.port = "COM" + std::to_string(*number);
    const auto baud = decimal(fields[1]);
    if (!baud || std::find(kBaudRates.begin(), kBaudRates.end(), *baud) == kBaudRates.end()) {
        return refuse(why, "unsupported baud rate '" + std::string(fields[1]) + "'");
    }
    out.settings.baud = *baud;
    // The size test also protects the [0] access from an empty field.
    if (fields[2].size() != 1 ||
        std::string_view("NEO").find(upper(fields[2][0])) == std::string_view::npos) {
        return refuse(why, "parity must be N, E or O, not '" + std::string(fields[2]) + "'");
    }
    out.settings.parity = upper(fields[2][0]);
    const auto data = decimal(fields[3]);
    if (!data || (*data != 7 && *data != 8)) {
        return refuse(why, "data bits must be 7 or 8, not '" + std::string(fields[3]) + "'");
    }
    out.settings.dataBits = static_cast<int>(*data);
    const auto stop = decimal(fields[4]);
    if (!stop || (*stop != 1 && *stop != 2)) {
        return refuse(why, "stop bits must be 1 or 2, not '" + std::string(fields[4]) + "'");
    }
    out.settings.stopBits = static_cast<int>(*stop);
    return out;
}

SerialPorts::Port* SerialPorts::port(std::uint32_t handle) {
    // Handles start at 1 and the array at 0, so handle 0 must be turned away before the
    // subtraction.
    if (handle < 1 || handle > kSerialPorts || !ports_[handle - 1].open) {
        return nullptr;
    }
    return &ports_[handle - 1];
}

const SerialPorts::Port* SerialPorts::port(std::uint32_t handle) const {
    // The cast only shares the lookup, which modifies nothing.
    return const_cast<SerialPorts*>(this)->port(handle);
}

bool SerialPorts::connect(std::string_view name, SerialLine& line, ModuleExchanger& exchanger) {
    const auto number = portNumber(name);
    if (!number) {
        return false;
    }
    Port& p = ports_[*number - 1];
    p.line = &line;
    p.exchanger = &exchanger;
    if (p.open) {
        line.configure(p.settings);
    }
    return true;
}

std::uint32_t SerialPorts::open(std::string_view text, std::string* why) {
    const auto parsed = parsePortText(text, why);
    if (!parsed) {
        return ResidentFirmware::kBadHandle;
    }
    Port& p = ports_[parsed->number - 1];
    // The line is configured before the port changes, so a throw leaves the old state intact.
    // Without a line the open succeeds and connect() applies the settings later.
    if (p.line != nullptr) {
        try {
            p.line->configure(parsed->settings);
        } catch (const std::exception& e) {
            // The backend cannot run these settings (a device without that baud rate, ...):
            // the open fails and the port keeps what it had.
            if (why != nullptr) {
                *why = std::string("the line refused the settings: ") + e.what();
            }
            return ResidentFirmware::kBadHandle;
        }
    }
    // The time-out is not reset, so one set earlier survives reopening.
    p.open = true;
    p.settings = parsed->settings;
    return parsed->number;
}

bool SerialPorts::close(std::uint32_t handle) {
    if (!dropWaiting(handle)) {
        return false;
    }
    Port& p = ports_[handle - 1];
    p.open = false;
    p.timeoutMs = kDefaultTimeoutMs;
    p.terminator = kDefaultTerminator;
    p.checksum = false;
    return true;
}

bool SerialPorts::setTerminator(std::uint32_t handle, std::uint32_t byte) {
    Port* p = port(handle);
    if (p == nullptr || byte > 0xFF) {
        return false;
    }
    p->terminator = static_cast<char>(static_cast<unsigned char>(byte));
    return true;
}

bool SerialPorts::setChecksum(std::uint32_t handle, bool on) {
    Port* p = port(handle);
    if (p == nullptr) {
        return false;
    }
    p->checksum = on;
    return true;
}

std::optional<char> SerialPorts::terminator(std::uint32_t handle) const {
    const Port* p = port(handle);
    return p != nullptr ? std::optional(p->terminator) : std::nullopt;
}

std::optional<bool> SerialPorts::checksum(std::uint32_t handle) const {
    const Port* p = port(handle);
    return p != nullptr ? std::optional(p->checksum) : std::nullopt;
}

void SerialPorts::setRunEnd(std::function<std::uint64_t()> stopAt,
                            std::function<void(std::uint64_t)> endInWait) {
    stopAt_ = std::move(stopAt);
    endInWait_ = std::move(endInWait);
}

std::uint64_t SerialPorts::untilRunEnd(std::uint64_t asked) const {
    if (!stopAt_) {
        return asked;
    }
    const std::uint64_t now = clock_.microseconds();
    const std::uint64_t stop = stopAt_();
    if (asked > 0 && now >= stop && endInWait_) {
        // An image that calls again once the run is over (before its loop has seen that):
        // the run ends in this call, as in a delay. Not earlier, so that the ticks that fell
        // due in a wait cut short have run and a state saved now is in step.
        endInWait_(asked);
    }
    return std::min(asked, stop > now ? stop - now : 0);
}

std::optional<bool> SerialPorts::write(std::uint32_t handle, std::string_view bytes) {
    Port* p = port(handle);
    if (p == nullptr) {
        return std::nullopt;
    }
    if (p->line == nullptr) {
        return true;
    }
    const std::uint64_t now = clock_.microseconds();
    const SendResult sent =
        p->line->send(bytes, now, untilRunEnd(std::uint64_t{p->timeoutMs} * 1000));
    clock_.advanceMicroseconds(sent.doneMicroseconds > now ? sent.doneMicroseconds - now : 0);
    return !sent.closed && !sent.timedOut;
}

std::optional<ReceiveResult> SerialPorts::read(std::uint32_t handle, std::size_t most,
                                               std::optional<char> terminator,
                                               std::optional<std::uint64_t> timeoutUs) {
    Port* p = port(handle);
    if (p == nullptr) {
        return std::nullopt;
    }
    ReceiveRequest request;
    request.nowMicroseconds = clock_.microseconds();
    request.timeoutMicroseconds =
        untilRunEnd(timeoutUs.value_or(std::uint64_t{p->timeoutMs} * 1000));
    request.maxBytes = most;
    request.terminator = terminator;
    ReceiveResult got;
    if (p->line != nullptr) {
        got = p->line->receive(request);
    } else {
        got.complete = most == 0;
        got.endMicroseconds =
            request.nowMicroseconds + (got.complete ? 0 : request.timeoutMicroseconds);
    }
    if (got.endMicroseconds > request.nowMicroseconds) {
        clock_.advanceMicroseconds(got.endMicroseconds - request.nowMicroseconds);
    }
    return got;
}

std::optional<std::size_t> SerialPorts::waiting(std::uint32_t handle) {
    Port* p = port(handle);
    if (p == nullptr) {
        return std::nullopt;
    }
    return p->line != nullptr ? p->line->waiting(clock_.microseconds()) : 0;
}

bool SerialPorts::dropWaiting(std::uint32_t handle) {
    Port* p = port(handle);
    if (p == nullptr) {
        return false;
    }
    // Asked first, so that a TCP line makes no connection for nothing.
    if (p->line != nullptr && p->line->waiting(clock_.microseconds()) > 0) {
        ReceiveRequest request;
        request.nowMicroseconds = clock_.microseconds();
        request.maxBytes = std::numeric_limits<std::size_t>::max();
        p->line->receive(request);
    }
    return true;
}

bool SerialPorts::setTimeout(std::uint32_t handle, std::uint32_t milliseconds) {
    Port* p = port(handle);
    if (p == nullptr) {
        return false;
    }
    p->timeoutMs = milliseconds;
    return true;
}

bool SerialPorts::isOpen(std::uint32_t handle) const {
    return port(handle) != nullptr;
}

std::optional<std::uint32_t> SerialPorts::timeoutMs(std::uint32_t handle) const {
    const Port* p = port(handle);
    return p != nullptr ? std::optional(p->timeoutMs) : std::nullopt;
}

std::optional<SerialSettings> SerialPorts::settings(std::uint32_t handle) const {
    const Port* p = port(handle);
    return p != nullptr ? std::optional(p->settings) : std::nullopt;
}

SerialLine* SerialPorts::line(std::uint32_t handle) {
    Port* p = port(handle);
    return p != nullptr ? p->line : nullptr;
}

SerialExchange SerialPorts::exchange(std::uint32_t handle, std::string_view request) {
    Port* p = port(handle);
    if (p == nullptr) {
        return {"", true, 0, 0};
    }
    std::uint64_t start = clock_.microseconds();
    const std::uint64_t timeoutUs = untilRunEnd(std::uint64_t{p->timeoutMs} * 1000);
    SerialExchange result;
    if (p->exchanger != nullptr) {
        result = p->exchanger->exchange(request, timeoutUs, start);
    } else {
        result = {"", true, timeoutUs}; // nothing plugged in
    }
    // A wall-clock line that waited out a late reply before sending: that time passed for
    // the panel too, paced or not, and the request went out after it.
    clock_.advanceMicroseconds(result.waitedMicroseconds);
    start += result.waitedMicroseconds;
    clock_.advanceMicroseconds(result.elapsedMicroseconds);
    records_.push_back({p->settings.port, std::string(request), result, false, start});
    encoded_.emplace_back();
    if (records_.size() > ResidentFirmware::kHistoryLength) {
        records_.pop_front();
        encoded_.pop_front();
    }
    return result;
}

void SerialPorts::acceptLast() {
    if (!records_.empty()) {
        records_.back().accepted = true;
        encoded_.back().reset();
    }
}

namespace {

// What uart_Open would accept; a closed port holds the settings it had, or the defaults.
template <typename Stream, typename Settings>
void transferSettings(Stream& s, Settings& settings) {
    s.text(settings.port, 4);
    s.check(portNumber(settings.port).has_value(), "a serial port other than COM1 to COM4");
    s.u32(settings.baud);
    s.check(std::find(kBaudRates.begin(), kBaudRates.end(), settings.baud) != kBaudRates.end(),
            "an unsupported baud rate");
    s.u8(settings.parity);
    s.check(std::string_view("NEO").find(settings.parity) != std::string_view::npos,
            "a parity other than N, E or O");
    s.u32(settings.dataBits, inRange(7, 8, "number of data bits"));
    s.u32(settings.stopBits, inRange(1, 2, "number of stop bits"));
}

} // namespace

template <typename Stream, typename Self>
void SerialPorts::transfer(Stream& s, Self& self) {
    s.tag("serial ports");
    for (std::size_t i = 0; i < self.ports_.size(); ++i) {
        auto& p = self.ports_[i];
        s.boolean(p.open);
        transferSettings(s, p.settings);
        s.check(!p.open || p.settings.port == "COM" + std::to_string(i + 1),
                "an open port with another port's settings");
        s.u32(p.timeoutMs);
        s.u8(p.terminator);
        s.boolean(p.checksum);
        if constexpr (Stream::kReading) {
            if (p.open && p.line != nullptr) {
                p.line->configure(p.settings);
            }
        }
    }
    // The exchanges in the order they were made, none later than now. A state kept in memory
    // shares each exchange's bytes with the one before: an exchange does not change once its
    // reply has been judged.
    std::uint64_t earliest = 0;
    const std::uint64_t now = self.clock_.microseconds();
    const SizeLimit limit{ResidentFirmware::kHistoryLength, "serial records", 40};
    if constexpr (Stream::kReading) {
        s.sequence(self.records_, limit, [&](auto& r) { transferRecord(s, r, earliest, now); });
        self.encoded_.assign(self.records_.size(), nullptr);
    } else if (s.sharing()) {
        s.count(self.records_.size());
        for (std::size_t i = 0; i < self.records_.size(); ++i) {
            SharedBytes& bytes = self.encoded_[i];
            if (!bytes) {
                StateWriter one;
                transferRecord(one, self.records_[i], earliest, now);
                bytes = std::make_shared<const std::vector<std::uint8_t>>(one.take());
            }
            s.sharedBytes(bytes);
        }
    } else {
        s.sequence(self.records_, limit, [&](auto& r) { transferRecord(s, r, earliest, now); });
    }
}

template <typename Stream, typename Record>
void SerialPorts::transferRecord(Stream& s, Record& r, std::uint64_t& earliest, std::uint64_t now) {
    s.text(r.port, 4);
    s.check(portNumber(r.port).has_value(), "an exchange on a port other than COM1 to COM4");
    s.text(r.request);
    s.text(r.exchange.reply);
    s.boolean(r.exchange.timedOut);
    s.u64(r.exchange.elapsedMicroseconds);
    s.u64(r.exchange.waitedMicroseconds);
    s.boolean(r.accepted);
    s.u64(r.startMicroseconds, inRange(earliest, now, "serial exchange time"));
    earliest = r.startMicroseconds;
}

void SerialPorts::save(StateWriter& out) const {
    transfer(out, *this);
}

void SerialPorts::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
