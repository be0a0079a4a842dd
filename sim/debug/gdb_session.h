// The debugger's remote protocol while the target is halted: one packet in, one reply out,
// and what the target should do next. The target behind it is an interface, so the session
// runs against a fake in its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace panelsim::gdb {

enum class PointKind { Software = 0, Hardware = 1, Write = 2, Read = 3, Access = 4 };

// Breakpoints stop at an instruction; the other kinds watch data.
constexpr bool isBreakpoint(PointKind kind) {
    return kind == PointKind::Software || kind == PointKind::Hardware;
}

// What the session needs of a halted target.
class Target {
  public:
    virtual ~Target() = default;
    virtual int registerCount() const = 0;
    virtual std::uint32_t readRegister(int number) = 0;
    virtual void writeRegister(int number, std::uint32_t value) = 0;
    // False when any byte lies outside the memory map (or cannot be written).
    virtual bool readMemory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
    virtual bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
    // Breakpoints (length: the instruction's size) and watchpoints (any length).
    virtual bool insertPoint(PointKind kind, std::uint32_t address, std::uint32_t length) = 0;
    virtual bool removePoint(PointKind kind, std::uint32_t address, std::uint32_t length) = 0;
    virtual std::string targetDescription() = 0;
    virtual std::string memoryMap() = 0;
    // A monitor command; returns the text to show (ending in a newline).
    virtual std::string monitor(std::string_view command) = 0;
};

enum class Resume { Stay, Continue, Step, ReverseContinue, ReverseStep, Detach, Kill };

struct Outcome {
    std::optional<std::string> reply; // nullopt: no reply packet (k)
    Resume resume = Resume::Stay;
};

class Session {
  public:
    explicit Session(Target& target) : target_(&target) {}
    // After a reset the target is another object; the session's state stays.
    void retarget(Target& target) { target_ = &target; }

    Outcome handle(std::string_view packet);

    // The stop reply for the last halt, answered to '?' as well.
    void setStopReply(std::string reply) { stopReply_ = std::move(reply); }
    const std::string& stopReply() const { return stopReply_; }
    // Whether the client understands the swbreak/hwbreak stop reasons.
    bool reportsBreakKind() const { return breakKinds_; }
    // The kind of breakpoint the client set at this address (Software if none).
    PointKind breakpointAt(std::uint32_t address) const;
    // Every point the client has inserted: a new target after a reset gets them again.
    struct Point {
        PointKind kind;
        std::uint32_t address;
        std::uint32_t length;
        // clang-tidy 14 takes the defaulted comparison's zero for a null pointer.
        auto operator<=>(const Point&) const = default; // NOLINT(modernize-use-nullptr)
    };
    const std::set<Point>& points() const { return points_; }

  private:
    Outcome query(std::string_view packet);
    Outcome resume(std::string_view packet);
    Outcome vCont(std::string_view actions);
    std::string point(std::string_view packet, bool insert);
    std::string memory(std::string_view packet);
    std::string registers(std::string_view packet);
    std::string transfer(std::string_view request, const std::string& document);

    Target* target_;
    std::string stopReply_ = "S05";
    bool breakKinds_ = false;
    std::set<Point> points_;
};

// Stop replies of the session's one thread.
std::string stopWithSignal(int signal);
std::string stopWithReason(int signal, std::string_view reason, std::string_view value = {});

} // namespace panelsim::gdb
