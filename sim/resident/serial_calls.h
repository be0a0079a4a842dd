// The serial-port calls an image makes beyond opening a port and setting its time-out: text
// and binary frames, raw bytes, the terminator, the checksum switch, closing, counting what
// waits (docs/image-contract.md has what each takes and answers). Guest buffers are checked
// before anything happens (guest_buffers.h); a failed call says why.
#pragma once

#include <cstdint>
#include <string>

#include "sim/board/guest.h"

namespace panelsim {

class SerialPorts;

class SerialCalls {
  public:
    // What uart_Send, uart_Write and the command calls take of a text.
    static constexpr std::size_t kMaxText = 1024;
    // Results. The calls that receive a frame tell a frame that came and was refused (too
    // long, a checksum missing or wrong: kError) from one that did not come whole (kFailed).
    static constexpr std::int32_t kFailed = 0;
    static constexpr std::int32_t kDone = 1;
    static constexpr std::int32_t kError = -1;

    SerialCalls(Guest& guest, SerialPorts& ports) : guest_(guest), ports_(ports) {}

    std::int32_t close(std::uint32_t handle, std::string& why);
    std::int32_t setTerminator(std::uint32_t handle, std::uint32_t byte, std::string& why);
    std::int32_t enableChecksum(std::uint32_t handle, std::uint32_t on, std::string& why);

    std::int32_t send(std::uint32_t handle, GuestAddress text, std::string& why);
    std::int32_t recv(std::uint32_t handle, GuestAddress text, std::uint32_t size,
                      std::string& why);
    std::int32_t sendCommand(std::uint32_t handle, GuestAddress command, GuestAddress reply,
                             std::uint32_t size, std::string& why);

    std::int32_t write(std::uint32_t handle, GuestAddress text, std::string& why);
    std::int32_t read(std::uint32_t handle, GuestAddress text, std::uint32_t size,
                      std::string& why);

    std::int32_t binaryWrite(std::uint32_t handle, GuestAddress data, std::uint32_t length,
                             std::string& why);
    std::int32_t binaryRead(std::uint32_t handle, GuestAddress data, std::uint32_t length,
                            std::string& why);
    std::int32_t binarySend(std::uint32_t handle, GuestAddress data, std::uint32_t length,
                            std::string& why);
    std::int32_t binaryRecv(std::uint32_t handle, GuestAddress data, std::uint32_t length,
                            std::string& why);
    std::int32_t binarySendCommand(std::uint32_t handle, GuestAddress command,
                                   std::uint32_t commandLength, GuestAddress reply,
                                   std::uint32_t replyLength, std::string& why);

    std::int32_t waiting(std::uint32_t handle, std::string& why);

  private:
    // The text at `text` as a frame's text: none (and why) when it is too long or holds the
    // port's terminator.
    std::optional<std::string> frameText(std::uint32_t handle, GuestAddress text, std::string& why);
    std::int32_t sendFrame(std::uint32_t handle, const std::string& text, std::string& why);
    // One text frame into a checked buffer.
    std::int32_t receiveFrame(std::uint32_t handle, GuestAddress text, std::uint32_t size,
                              std::string& why);
    std::int32_t receiveBinary(std::uint32_t handle, GuestAddress data, std::uint32_t length,
                               std::string& why);
    bool open(std::uint32_t handle, std::string& why) const;

    Guest& guest_;
    SerialPorts& ports_;
};

} // namespace panelsim
