#include "sim/resident/serial_calls.h"

#include <limits>
#include <optional>

#include "sim/resident/guest_buffers.h"
#include "sim/resident/port_frames.h"
#include "sim/resident/serial_ports.h"

namespace panelsim {
namespace {

constexpr const char* kNoPort = "handle is no open port";

// How much of a too long frame's rest is thrown away, looking for its terminator: within the
// time-out, and at most this many pieces of this size from a peer that never stops.
constexpr std::size_t kDiscardChunk = 1 << 16;
constexpr std::size_t kDiscardChunks = 64;

std::int32_t fail(std::string& why, std::string text, std::int32_t result) {
    why = std::move(text);
    return result;
}

std::int32_t count(std::size_t n) {
    return static_cast<std::int32_t>(
        std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

bool SerialCalls::open(std::uint32_t handle, std::string& why) const {
    if (!ports_.isOpen(handle)) {
        why = kNoPort;
        return false;
    }
    return true;
}

std::int32_t SerialCalls::close(std::uint32_t handle, std::string& why) {
    return ports_.close(handle) ? kDone : fail(why, kNoPort, kFailed);
}

std::int32_t SerialCalls::setTerminator(std::uint32_t handle, std::uint32_t byte,
                                        std::string& why) {
    if (!open(handle, why)) {
        return kFailed;
    }
    return ports_.setTerminator(handle, byte)
               ? kDone
               : fail(why, "a terminator is a byte, 0 to 255", kFailed);
}

std::int32_t SerialCalls::enableChecksum(std::uint32_t handle, std::uint32_t on, std::string& why) {
    return ports_.setChecksum(handle, on != 0) ? kDone : fail(why, kNoPort, kFailed);
}

std::optional<std::string> SerialCalls::frameText(std::uint32_t handle, GuestAddress text,
                                                  std::string& why) {
    if (text == 0) {
        why = "null text";
        return std::nullopt;
    }
    auto bytes = readGuestText(guest_, text, kMaxText);
    if (!bytes) {
        why = "text longer than " + std::to_string(kMaxText) + " bytes";
        return std::nullopt;
    }
    if (const auto terminator = ports_.terminator(handle);
        terminator && bytes->find(*terminator) != std::string::npos) {
        why = "text holds the port's terminator";
        return std::nullopt;
    }
    return bytes;
}

std::int32_t SerialCalls::sendFrame(std::uint32_t handle, const std::string& text,
                                    std::string& why) {
    const char terminator = *ports_.terminator(handle);
    const std::string frame = port_frames::encodeText(text, *ports_.checksum(handle), terminator);
    // A terminator that is a hex digit or ';' can turn up in the checksum, which would end
    // the frame early for its reader.
    if (frame.find(terminator) != frame.size() - 1) {
        return fail(why, "the frame's checksum holds the port's terminator", kFailed);
    }
    return *ports_.write(handle, frame)
               ? kDone
               : fail(why, "the line took no bytes within the time-out", kFailed);
}

std::int32_t SerialCalls::send(std::uint32_t handle, GuestAddress text, std::string& why) {
    if (!open(handle, why)) {
        return kFailed;
    }
    const auto bytes = frameText(handle, text, why);
    return bytes ? sendFrame(handle, *bytes, why) : kFailed;
}

std::int32_t SerialCalls::receiveFrame(std::uint32_t handle, GuestAddress text, std::uint32_t size,
                                       std::string& why) {
    const char terminator = *ports_.terminator(handle);
    const bool checksum = *ports_.checksum(handle);
    const std::uint64_t timeout = std::uint64_t{*ports_.timeoutMs(handle)} * 1000;
    // The text, its checksum and its terminator.
    const std::size_t most = std::size_t{size} - 1 + (checksum ? 3 : 0) + 1;
    const std::uint64_t start = guest_.clock().microseconds();
    const ReceiveResult got = *ports_.read(handle, most, terminator);
    const bool whole = got.complete && !got.bytes.empty() && got.bytes.back() == terminator;
    if (!whole) {
        if (!got.complete) {
            return fail(why,
                        got.bytes.empty() ? "no frame within the time-out"
                                          : "frame incomplete at the time-out",
                        kFailed);
        }
        // Too long for the buffer: the rest of it goes too, up to its terminator within the
        // time-out, so that it is not taken for the next frame.
        for (std::size_t chunk = 0; chunk < kDiscardChunks; ++chunk) {
            const std::uint64_t spent = guest_.clock().microseconds() - start;
            if (spent >= timeout) {
                break;
            }
            const ReceiveResult rest =
                *ports_.read(handle, kDiscardChunk, terminator, timeout - spent);
            if (!rest.complete || rest.bytes.back() == terminator) {
                break;
            }
        }
        return fail(why, "frame longer than the buffer", kError);
    }
    const auto decoded = port_frames::decodeText(got.bytes, checksum, terminator);
    if (!decoded) {
        return fail(why, "frame without its checksum or with a wrong one", kError);
    }
    writeGuest(guest_, text, *decoded, true);
    return kDone;
}

std::int32_t SerialCalls::recv(std::uint32_t handle, GuestAddress text, std::uint32_t size,
                               std::string& why) {
    if (!open(handle, why)) {
        return kFailed;
    }
    if (text == 0 || size == 0) {
        return fail(why, "no room for a frame", kFailed);
    }
    checkGuestWritable(guest_, text, size);
    return receiveFrame(handle, text, size, why);
}

std::int32_t SerialCalls::sendCommand(std::uint32_t handle, GuestAddress command,
                                      GuestAddress reply, std::uint32_t size, std::string& why) {
    if (!open(handle, why)) {
        return kFailed;
    }
    const auto bytes = frameText(handle, command, why);
    if (!bytes) {
        return kFailed;
    }
    if (reply == 0 || size == 0) {
        return fail(why, "no room for the reply", kFailed);
    }
    checkGuestWritable(guest_, reply, size);
    // What came before the command cannot be its answer.
    ports_.dropWaiting(handle);
    if (sendFrame(handle, *bytes, why) != kDone) {
        return kFailed;
    }
    return receiveFrame(handle, reply, size, why);
}

std::int32_t SerialCalls::write(std::uint32_t handle, GuestAddress text, std::string& why) {
    if (!open(handle, why)) {
        return kError;
    }
    if (text == 0) {
        return fail(why, "null text", kError);
    }
    const auto bytes = readGuestText(guest_, text, kMaxText);
    if (!bytes) {
        return fail(why, "text longer than " + std::to_string(kMaxText) + " bytes", kError);
    }
    if (bytes->empty()) {
        return 0;
    }
    return *ports_.write(handle, *bytes)
               ? count(bytes->size())
               : fail(why, "the line took no bytes within the time-out", kError);
}

std::int32_t SerialCalls::read(std::uint32_t handle, GuestAddress text, std::uint32_t size,
                               std::string& why) {
    if (!open(handle, why)) {
        return kError;
    }
    if (text == 0 || size == 0) {
        return fail(why, "no room for the text and its NUL", kError);
    }
    checkGuestWritable(guest_, text, size);
    const ReceiveResult got = *ports_.read(handle, size - 1, ports_.terminator(handle));
    writeGuest(guest_, text, got.bytes, true);
    return count(got.bytes.size());
}

std::int32_t SerialCalls::binaryWrite(std::uint32_t handle, GuestAddress data, std::uint32_t length,
                                      std::string& why) {
    if (!open(handle, why)) {
        return kError;
    }
    const std::string bytes = readGuestBytes(guest_, data, length);
    if (bytes.empty()) {
        return 0;
    }
    return *ports_.write(handle, bytes)
               ? count(bytes.size())
               : fail(why, "the line took no bytes within the time-out", kError);
}

std::int32_t SerialCalls::binaryRead(std::uint32_t handle, GuestAddress data, std::uint32_t length,
                                     std::string& why) {
    if (!open(handle, why)) {
        return kError;
    }
    checkGuestWritable(guest_, data, length);
    if (length == 0) {
        return 0;
    }
    const ReceiveResult got = *ports_.read(handle, length, std::nullopt);
    writeGuest(guest_, data, got.bytes);
    return count(got.bytes.size());
}

std::int32_t SerialCalls::binarySend(std::uint32_t handle, GuestAddress data, std::uint32_t length,
                                     std::string& why) {
    if (!open(handle, why)) {
        return kFailed;
    }
    const std::string bytes = readGuestBytes(guest_, data, length);
    if (bytes.empty()) {
        return fail(why, "a binary frame has at least one byte", kFailed);
    }
    const std::string frame = port_frames::encodeBinary(bytes, *ports_.checksum(handle));
    return *ports_.write(handle, frame)
               ? kDone
               : fail(why, "the line took no bytes within the time-out", kFailed);
}

std::int32_t SerialCalls::receiveBinary(std::uint32_t handle, GuestAddress data,
                                        std::uint32_t length, std::string& why) {
    const bool checksum = *ports_.checksum(handle);
    const std::size_t want = std::size_t{length} + (checksum ? 1 : 0);
    const ReceiveResult got = *ports_.read(handle, want, std::nullopt);
    if (got.bytes.size() < want) {
        return fail(why,
                    got.bytes.empty() ? "no frame within the time-out"
                                      : "frame incomplete at the time-out",
                    kFailed);
    }
    const auto decoded = port_frames::decodeBinary(got.bytes, length, checksum);
    if (!decoded) {
        return fail(why, "frame with a wrong checksum", kError);
    }
    writeGuest(guest_, data, *decoded);
    return kDone;
}

std::int32_t SerialCalls::binaryRecv(std::uint32_t handle, GuestAddress data, std::uint32_t length,
                                     std::string& why) {
    if (!open(handle, why)) {
        return kFailed;
    }
    checkGuestWritable(guest_, data, length);
    if (length == 0) {
        return fail(why, "a binary frame has at least one byte", kFailed);
    }
    return receiveBinary(handle, data, length, why);
}

std::int32_t SerialCalls::binarySendCommand(std::uint32_t handle, GuestAddress command,
                                            std::uint32_t commandLength, GuestAddress reply,
                                            std::uint32_t replyLength, std::string& why) {
    if (!open(handle, why)) {
        return kFailed;
    }
    const std::string bytes = readGuestBytes(guest_, command, commandLength);
    checkGuestWritable(guest_, reply, replyLength);
    if (bytes.empty() || replyLength == 0) {
        return fail(why, "a binary frame has at least one byte", kFailed);
    }
    ports_.dropWaiting(handle);
    const std::string frame = port_frames::encodeBinary(bytes, *ports_.checksum(handle));
    if (!*ports_.write(handle, frame)) {
        return fail(why, "the line took no bytes within the time-out", kFailed);
    }
    return receiveBinary(handle, reply, replyLength, why);
}

std::int32_t SerialCalls::waiting(std::uint32_t handle, std::string& why) {
    const auto n = ports_.waiting(handle);
    return n ? count(*n) : fail(why, kNoPort, kError);
}

} // namespace panelsim
