// What the resident-firmware model sees of the emulated board: guest memory, guest calls,
// served entry points, virtual time and the trace.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/base/byte_order.h"

namespace panelsim {

using GuestAddress = std::uint32_t;

// A guest word as every report, listing and message of panelsim shows it: "0x" and eight
// upper-case hex digits.
inline std::string hex32(std::uint32_t value) {
    std::array<char, 11> text{};
    std::snprintf(text.data(), text.size(), "0x%08X", static_cast<unsigned>(value));
    return text.data();
}

// Deterministic virtual time: 72 MHz, one guest instruction one cycle; waits advance it.
class VirtualClock {
  public:
    static constexpr std::uint64_t kCyclesPerMicrosecond = 72;

    std::uint64_t cycles() const { return cycles_; }
    std::uint64_t microseconds() const { return cycles_ / kCyclesPerMicrosecond; }
    void advanceCycles(std::uint64_t cycles) { cycles_ += cycles; }
    void advanceMicroseconds(std::uint64_t us) { cycles_ += us * kCyclesPerMicrosecond; }
    // Only for a restored state: the clock otherwise never goes back.
    void restoreCycles(std::uint64_t cycles) { cycles_ = cycles; }

  private:
    std::uint64_t cycles_ = 0;
};

// A guest access the board cannot serve (unmapped address, write to read-only memory, ...).
class GuestFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Guest {
  public:
    virtual ~Guest() = default;

    // Little-endian guest memory. Throw GuestFault outside mapped memory.
    virtual void read(GuestAddress address, std::span<std::uint8_t> out) = 0;
    virtual void write(GuestAddress address, std::span<const std::uint8_t> bytes) = 0;

    // Calls guest code at a Thumb entry (bit 0 set) with AAPCS arguments (r0-r3, then the
    // stack) and runs it until it returns; returns r0. May be nested inside a served call.
    virtual std::uint32_t call(GuestAddress entry, std::initializer_list<std::uint32_t> args) = 0;

    virtual VirtualClock& clock() = 0;

    // One trace record (JSON object with at least "kind"); the board adds the virtual time.
    virtual void trace(nlohmann::json event) = 0;
    // Whether trace records are written at all: when not, callers need not build them.
    virtual bool tracing() const { return true; }
    // The record of a served call: {"kind":"service","name":...,"args":[...],"result":...},
    // with "why" when it is not empty. A board writes it without building the object.
    virtual void traceService(std::string_view name, std::span<const std::uint32_t> args,
                              std::uint32_t result, const std::string& why) {
        nlohmann::json event{{"kind", "service"},
                             {"name", name},
                             {"args", std::vector<std::uint32_t>(args.begin(), args.end())},
                             {"result", result}};
        if (!why.empty()) {
            event["why"] = why;
        }
        trace(std::move(event));
    }

    std::uint8_t read8(GuestAddress a) {
        std::array<std::uint8_t, 1> b{};
        read(a, b);
        return b[0];
    }
    std::uint16_t read16(GuestAddress a) {
        std::array<std::uint8_t, 2> b{};
        read(a, b);
        return littleEndian16(b.data());
    }
    std::uint32_t read32(GuestAddress a) {
        std::array<std::uint8_t, 4> b{};
        read(a, b);
        return littleEndian32(b.data());
    }
    void write8(GuestAddress a, std::uint8_t v) { write(a, std::span(&v, 1)); }
    void write16(GuestAddress a, std::uint16_t v) {
        const std::array<std::uint8_t, 2> b{static_cast<std::uint8_t>(v),
                                            static_cast<std::uint8_t>(v >> 8)};
        write(a, b);
    }
    void write32(GuestAddress a, std::uint32_t v) {
        const std::array<std::uint8_t, 4> b{
            static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        write(a, b);
    }
    // A NUL-terminated string of at most maxLength bytes (longer ones are cut).
    std::string readString(GuestAddress a, std::size_t maxLength = 256) {
        std::string s;
        for (std::size_t i = 0; i < maxLength; ++i) {
            const char c = static_cast<char>(read8(a + static_cast<GuestAddress>(i)));
            if (c == '\0') {
                break;
            }
            s.push_back(c);
        }
        return s;
    }
};

// The arguments of one served call, as the guest passed them.
struct ServiceCall {
    Guest& guest;
    std::array<std::uint32_t, 4> r; // r0-r3
    GuestAddress sp;                // stack pointer at the call: further arguments start here
    std::uint32_t arg(unsigned i) { return i < 4 ? r[i] : guest.read32(sp + 4 * (i - 4)); }
};

using ServiceHandler = std::function<std::uint32_t(ServiceCall&)>;

// The board's side of the resident firmware: served entry points and platform memory.
class ServiceHost {
  public:
    virtual ~ServiceHost() = default;
    // Allocates a served entry; returns its Thumb address (bit 0 set) to put in a table.
    virtual GuestAddress serve(std::string name, ServiceHandler handler) = 0;
    // The same for a service whose handler never calls into the guest: a board may then run
    // it without pausing the guest's run around it.
    virtual GuestAddress serveLeaf(std::string name, ServiceHandler handler) {
        return serve(std::move(name), std::move(handler));
    }
    // Allocates zeroed memory in the platform region (tables, driver records, buffers).
    virtual GuestAddress allocate(std::size_t bytes, std::size_t alignment = 4) = 0;
};

} // namespace panelsim
