// The debug console's calls an image makes with `bkpt 0xAB` (r0 the operation, r1 its
// argument or the address of its argument block), answered as a debugger that serves them
// answers: console writes to the console, the clock from virtual time, the rest refused in the
// convention's way (-1 and an error number). No host file is opened, changed or run.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/board/guest.h"

namespace panelsim {

// A call that cannot be answered, or that asks to end the run: a fault, with this message.
class SemihostingStop : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Semihosting {
  public:
    static constexpr std::uint16_t kBreakpoint = 0xBEAB; // bkpt 0xAB in Thumb
    // The console's handles, as ":tt" opens them and as programs that skip the open use them.
    static constexpr std::uint32_t kInput = 0;
    static constexpr std::uint32_t kOutput = 1;
    static constexpr std::uint32_t kErrors = 2;

    struct Result {
        std::uint32_t r0 = 0;
        // For the trace: the operation's name, and why it was refused ("" when answered).
        std::string operation;
        std::string refusal;
    };
    // Text for the console: the handle it went to and the bytes, in pieces as read.
    using Output = std::function<void(std::uint32_t handle, std::string_view bytes)>;

    // Serves one call. Throws GuestFault when the argument block or a buffer lies outside
    // the guest's memory, SemihostingStop for an operation that is not served or an exit.
    Result serve(Guest& guest, std::uint32_t operation, std::uint32_t argument,
                 const Output& output);

    // Names of the operations, "0x42" for others.
    static std::string operationName(std::uint32_t operation);

    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self) {
        s.tag("semihosting");
        s.u32(self.errno_);
    }

  private:
    Result refuse(std::uint32_t operation, std::uint32_t error, std::string why);
    std::uint32_t errno_ = 0;
};

} // namespace panelsim
