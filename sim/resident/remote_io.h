// The remote-module command set the image calls (the vexa_ entries): each call one request of
// sim/module/command_set.h to a module on an open serial port and its reply, the reply read
// strictly, what it carries stored in the image's memory (docs/image-contract.md).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/guest.h"
#include "sim/module/command_set.h"

namespace panelsim {

class StateReader;
class StateWriter;

class SerialPorts;

class RemoteIo {
  public:
    static constexpr std::uint32_t kReadFailed = 0;
    static constexpr std::uint32_t kReadOk = 1;

    RemoteIo(Guest& guest, SerialPorts& ports) : guest_(guest), ports_(ports) {}

    // Every call answers kReadOk with what the reply carries stored (32-bit little-endian
    // words: masks, counts, flags and codes as unsigned or sign-extended integers, readings as
    // floats), or kReadFailed with nothing stored and why: no open port, an address past 255,
    // a null pointer, an argument the frame cannot carry, silence, a reply cut short,
    // malformed, for another module or with a wrong checksum, or the module's refusal. A
    // pointer that runs outside the image's memory is a GuestFault, before anything is sent.

    // The eight channels of the module at address (0 … 255), in channel order.
    std::uint32_t readAll(std::uint32_t handle, std::int32_t address, GuestAddress buffer,
                          std::string* why);
    std::uint32_t readAllCodes(std::uint32_t handle, std::int32_t address, GuestAddress buffer,
                               std::string* why);
    // One channel's reading (RD,K) or converter code (RH,K), or an analog output (AR,K).
    std::uint32_t readReading(std::uint32_t handle, std::int32_t address, protocol::Op op,
                              std::uint32_t channel, GuestAddress value, std::string* why);
    std::uint32_t readCode(std::uint32_t handle, std::int32_t address, std::uint32_t channel,
                           GuestAddress code, std::string* why);
    std::uint32_t writeOutputs(std::uint32_t handle, std::int32_t address, std::uint32_t mask,
                               std::string* why);
    std::uint32_t writeOutputBit(std::uint32_t handle, std::int32_t address, std::uint32_t channel,
                                 std::uint32_t on, std::string* why);
    std::uint32_t writeAnalog(std::uint32_t handle, std::int32_t address, std::uint32_t channel,
                              float value, std::string* why);
    // A mask (DO, DI, LR), or two (DA, LA).
    std::uint32_t readMask(std::uint32_t handle, std::int32_t address, protocol::Op op,
                           GuestAddress mask, std::string* why);
    std::uint32_t readMasks(std::uint32_t handle, std::int32_t address, protocol::Op op,
                            GuestAddress first, GuestAddress second, std::string* why);
    // A counter (CR) or its overflow flag (CO).
    std::uint32_t readCounter(std::uint32_t handle, std::int32_t address, protocol::Op op,
                              std::uint32_t channel, GuestAddress value, std::string* why);
    // A command that only acknowledges: LC, LX, EC without arguments, CC and CZ with a channel.
    std::uint32_t command(std::uint32_t handle, std::int32_t address, protocol::Op op,
                          std::optional<std::uint32_t> channel, std::string* why);
    std::uint32_t readLastError(std::uint32_t handle, std::int32_t address, GuestAddress code,
                                std::string* why);
    std::uint32_t setLastError(std::uint32_t handle, std::int32_t address, std::uint32_t code,
                               std::string* why);

    // Calls made, failed or not.
    std::uint64_t calls() const { return calls_; }

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    // Where a reply's words go: `words` 32-bit words at `at`.
    struct Store {
        GuestAddress at;
        std::size_t words;
    };
    // The words a reply's body carries, in the order of the stores; none for a body that is
    // not of the reply's form.
    using BodyReader = std::function<std::optional<std::vector<std::uint32_t>>(std::string_view)>;
    std::uint32_t transact(std::uint32_t handle, std::int32_t address, protocol::Op op,
                           std::vector<std::string> arguments, const std::vector<Store>& stores,
                           const BodyReader& read, std::string* why);
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    std::uint32_t fail(std::string* why, std::string text);

    Guest& guest_;
    SerialPorts& ports_;
    std::uint64_t calls_ = 0;
};

} // namespace panelsim
