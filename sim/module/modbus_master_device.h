// A built-in Modbus RTU master on a port, for a panel that is a slave: it speaks first, polling
// the panel's tables on a schedule of its own, and keeps what each poll last read. Writes come
// from its controls (a front end's or a recording's).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/module/device.h"
#include "sim/module/modbus_pdu.h"
#include "sim/module/modbus_receiver.h"

namespace panelsim {

struct ModbusPoll {
    modbus::Table table = modbus::Table::HoldingRegisters;
    std::uint16_t start = 0;
    std::uint16_t count = 1;
};

struct ModbusMasterConfig {
    std::uint8_t slave = 1; // the panel's address
    std::vector<ModbusPoll> polls;
    std::uint64_t everyMicroseconds = 100'000;   // from one round of polls to the next
    std::uint64_t timeoutMicroseconds = 200'000; // for each reply
};

class ModbusMasterDevice final : public Device {
  public:
    static constexpr std::string_view kType = "mbmaster";
    // Writes waiting to go out beyond this are refused.
    static constexpr std::size_t kMaxQueued = 64;

    explicit ModbusMasterDevice(ModbusMasterConfig config);

    std::string_view type() const override { return kType; }
    std::string description() const override;
    void configure(const SerialSettings& settings) override;
    void receive(char byte, WireTime at, DeviceOutputs& out) override;
    std::optional<WireTime> nextDue() const override;
    void advance(WireTime now, DeviceOutputs& out) override;
    bool idle() const override { return !pending_ && receiver_.idle(); }

    // write TABLE ADDRESS VALUE (coils or holding), polling on|off.
    std::vector<ControlSpec> controls() const override;
    std::string control(const std::string& name, const ControlArguments& arguments,
                        std::uint64_t nowMicroseconds) override;
    // {"slave", "polling", "polls": [{"table", "start", "count", "values", "status"}],
    //  "last_write", "counters"}.
    nlohmann::json state(std::uint64_t nowMicroseconds) const override;

    void save(StateWriter& out) const override;
    void restore(StateReader& in) override;
    void saveWire(StateWriter& out) const override;
    void restoreWire(StateReader& in) override;

  private:
    struct PollResult {
        std::vector<std::uint16_t> values;
        std::string status = "not yet";
    };
    struct Pending {
        modbus::Request request;
        std::optional<std::size_t> poll; // which poll it is, none for a write
        std::uint64_t deadlineNs = 0;
    };
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    template <typename Stream, typename Self>
    static void transferWire(Stream& s, Self& self, modbus::ReceivedFrame& frame, bool& receiving);
    void finish(const std::string& status, const std::vector<std::uint16_t>& values);
    void start(const modbus::Request& request, std::optional<std::size_t> poll, std::uint64_t nowNs,
               DeviceOutputs& out);

    ModbusMasterConfig config_;
    modbus::RtuReceiver receiver_;
    std::uint64_t byteNs_ = 86'806;
    bool polling_ = true;
    std::uint64_t nextRoundNs_ = 0;
    std::size_t nextPoll_ = 0; // within the round
    std::deque<modbus::Request> writes_;
    std::optional<Pending> pending_;
    std::vector<PollResult> results_;
    std::string lastWrite_ = "none";
    std::uint64_t requests_ = 0, replies_ = 0, timeouts_ = 0, exceptions_ = 0, dropped_ = 0;
};

// "slave=N", "poll=TABLE:START:COUNT" (any number), "every=TIME", "timeout=TIME".
std::unique_ptr<Device> makeModbusMaster(const std::vector<std::string>& settings,
                                         std::string_view option);

} // namespace panelsim
