// The frames of the platform's serial-port calls (docs/image-contract.md), as pure functions:
// a text frame is the text, with checksums on ";" and two hex digits of the text's byte sum
// modulo 256, then the port's terminator; a binary frame is the bytes, with checksums on one
// byte of their sum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panelsim::port_frames {

// The byte sum modulo 256.
std::uint8_t byteSum(std::string_view bytes);

// (With a terminator that is a hex digit or ';', the checksum may hold it: the caller checks.)
std::string encodeText(std::string_view text, bool checksum, char terminator);
// The text of one received frame (its last byte the terminator, no other terminator in it);
// with checksums on, its ";HH" (either case) must be there and right, and is taken off. None
// for anything else.
std::optional<std::string> decodeText(std::string_view frame, bool checksum, char terminator);

std::string encodeBinary(std::string_view data, bool checksum);
// The data of a received binary frame of `length` data bytes (and the checksum byte when on);
// none when the size or the sum is wrong.
std::optional<std::string> decodeBinary(std::string_view frame, std::size_t length, bool checksum);

} // namespace panelsim::port_frames
