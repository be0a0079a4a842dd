// A Modbus slave's answers, whatever holds its tables: the built-in slave device keeps them
// in host memory, the panel as a slave in the image's buffers. One frame in, at most one frame
// out, with the serial line's counters that diagnostics (08) reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/module/modbus_frame.h"
#include "sim/module/modbus_pdu.h"

namespace panelsim::modbus {

// The four tables a slave serves; a size of 0 serves none of that table. Bits read and
// write as 0 and 1.
class SlaveTables {
  public:
    virtual ~SlaveTables() = default;
    virtual std::uint32_t size(Table table) const = 0;
    virtual std::uint16_t read(Table table, std::uint16_t address) = 0;
    virtual void write(Table table, std::uint16_t address, std::uint16_t value) = 0;
};

// What a slave has seen on its line. Diagnostics reports the first five as 16-bit counts.
struct SlaveCounters {
    std::uint64_t busMessages = 0;   // whole frames with a good CRC, to any address
    std::uint64_t crcErrors = 0;     // frames dropped for their CRC
    std::uint64_t exceptions = 0;    // exception replies sent
    std::uint64_t slaveMessages = 0; // frames to this slave or broadcast
    std::uint64_t noResponses = 0;   // frames to this slave or broadcast left unanswered
    std::uint64_t tooShort = 0;      // frames dropped for want of bytes
    std::uint64_t tooLong = 0;       // frames dropped past the longest
    std::uint64_t broken = 0;        // frames dropped for a gap inside them

    void countDropped(FrameError error);
    bool operator==(const SlaveCounters&) const = default;
};

struct SlaveAnswer {
    // The frame to send back; none for a broadcast, another slave's frame or a dropped one.
    std::optional<std::string> reply;
    bool forUs = false; // addressed to this slave or broadcast
    bool wrote = false; // a write changed (or rewrote) the tables
    std::uint8_t function = 0;
};

class SlaveResponder {
  public:
    SlaveResponder() : address_(1) {}
    explicit SlaveResponder(std::uint8_t address) : address_(address) {}

    std::uint8_t address() const { return address_; }
    void setAddress(std::uint8_t address) { address_ = address; }

    // One frame as the silence around it delimited it.
    SlaveAnswer onFrame(std::string_view bytes, SlaveTables& tables);
    // The PDU's answer alone (address checks and counters aside); nullopt for a broadcast.
    std::optional<std::string> answerPdu(const std::string_view pdu, SlaveTables& tables,
                                         bool broadcast, bool* wrote = nullptr);

    SlaveCounters& counters() { return counters_; }
    const SlaveCounters& counters() const { return counters_; }

  private:
    std::string diagnostics(const Request& request);

    std::uint8_t address_;
    SlaveCounters counters_;
};

} // namespace panelsim::modbus
