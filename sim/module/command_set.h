// The whole remote-module command set on the wire (docs/protocol.md): every request a vexa_
// call makes, the module's reading of a request frame, and every reply form, both sides, as
// pure functions. The frames are the read-all's (protocol.h): "AA:" a command, its arguments
// each after a comma, [";CC"] CR; replies "AA=" a body [";CC"] CR, or "AA!" [";CC"] CR.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/module/protocol.h"

namespace panelsim::protocol {

enum class Op {
    ReadAnalog,     // RD [,K]     one reading, or all eight
    ReadAnalogCode, // RH [,K]     one converter code, or all eight
    WriteOutputs,   // DW,MMMM
    WriteOutputBit, // DB,K,S
    ReadOutputs,    // DO          MMMM
    ReadInputs,     // DI          MMMM
    ReadBoth,       // DA          OOOO,IIII
    ReadOnLatch,    // LR          MMMM
    ReadLatches,    // LA          NNNN,FFFF
    ClearOnLatch,   // LC
    ClearLatches,   // LX
    ReadCounter,    // CR,K        CCCCCCCC
    ClearCount,     // CC,K
    ClearCounter,   // CZ,K        count and overflow flag
    ReadOverflow,   // CO,K        0 or 1
    WriteAnalogOut, // AW,K,VALUE
    ReadAnalogOut,  // AR,K        VALUE
    ReadLastError,  // ER          EE
    SetLastError,   // ES,EE
    ClearLastError, // EC
};

// What a module notes as its last error.
enum class ModuleError : std::uint8_t {
    None = 0x00,
    UnknownCommand = 0x01,
    NoChannel = 0x02,
    BadValue = 0x03,
    Checksum = 0x04,
    NoChecksum = 0x05,
};

// Highest channel a request can name (one hex digit).
inline constexpr unsigned kMaxChannel = 15;
// Channels of the built-in module types.
inline constexpr unsigned kAnalogOutputs = 4;
inline constexpr unsigned kDigitalChannels = 8;

// The command's two letters ("RD").
std::string_view mnemonic(Op op);
// The command of two letters, either case; none for one the set does not have.
std::optional<Op> opFromMnemonic(std::string_view letters);

// --- The panel's side ----------------------------------------------------------------------
// "AA:" mnemonic, each argument after a comma, [";CC"], CR.
std::string encodeCommand(std::uint8_t address, Op op, std::span<const std::string> arguments,
                          bool withChecksum);
// Argument and body texts: a channel as one hex digit, a mask as four, a count as eight, an
// error code as two, a bit as 0 or 1 (upper case).
std::string channelText(unsigned channel);
std::string maskText(std::uint16_t mask);
std::string countText(std::uint32_t count);

// The body of a good reply from expectedAddress: one frame ending in its CR, printable
// otherwise, "AA=" with the right address, a checksum that is right when present (and
// present when required). A negative reply ("AA!") and everything else give none.
std::optional<std::string_view> parseReplyBody(std::string_view reply, std::uint8_t expectedAddress,
                                               bool checksumRequired);
// Bodies, strictly (upper-case hex, exactly the digits): "" an acknowledgement, "MMMM" a
// mask, "OOOO,IIII" two, "CCCCCCCC" a count, "0"/"1" a flag, "EE" an error code, a reading,
// eight readings, eight codes.
bool isAcknowledgement(std::string_view body);
std::optional<std::uint16_t> parseMask(std::string_view body);
std::optional<std::pair<std::uint16_t, std::uint16_t>> parseMaskPair(std::string_view body);
std::optional<std::uint32_t> parseCount(std::string_view body);
std::optional<bool> parseFlag(std::string_view body);
std::optional<std::uint8_t> parseErrorCode(std::string_view body);
std::optional<Readings> parseReadings(std::string_view body);
std::optional<std::array<std::int16_t, kChannels>> parseCodes(std::string_view body);
// A code as four hex digits of its 16-bit two's complement.
std::string codeText(std::int16_t code);

// --- The module's side ---------------------------------------------------------------------
struct ModuleRequest {
    std::uint8_t address = 0;
    std::optional<Op> op; // none: a command the set does not have
    std::vector<std::string> arguments;
    bool hasChecksum = false;
    bool checksumValid = false; // meaningful when hasChecksum
};

// One frame (its CR optional) as the module reads it, either case. None when it is addressed
// to no one: no "AA:", bad hex, over-long.
std::optional<ModuleRequest> parseModuleRequest(std::string_view frame);
// Arguments, either case: one hex digit, four, two, "0"/"1", a reading.
std::optional<unsigned> parseChannelArgument(std::string_view text);
std::optional<std::uint16_t> parseMaskArgument(std::string_view text);
std::optional<std::uint8_t> parseCodeArgument(std::string_view text);
std::optional<bool> parseBitArgument(std::string_view text);

// "AA=" body [";CC"] CR.
std::string encodeReplyBody(std::uint8_t address, std::string_view body, bool withChecksum);

} // namespace panelsim::protocol
