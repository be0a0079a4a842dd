#include "sim/resident/guest_buffers.h"

#include <algorithm>
#include <span>
#include <vector>

namespace panelsim {
namespace {

constexpr std::uint32_t kPiece = 4096;

void checkRange(GuestAddress address, std::uint32_t length) {
    if (length > 0 && std::uint64_t{address} + length > (std::uint64_t{1} << 32)) {
        throw GuestFault("a buffer of " + std::to_string(length) + " bytes at " + hex32(address) +
                         " runs past the end of the address space");
    }
}

} // namespace

std::string readGuestBytes(Guest& guest, GuestAddress address, std::uint32_t length) {
    checkRange(address, length);
    std::string out;
    std::vector<std::uint8_t> piece;
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(kPiece, length - done);
        piece.resize(n);
        guest.read(address + done, piece);
        out.append(piece.begin(), piece.end());
        done += n;
    }
    return out;
}

void checkGuestWritable(Guest& guest, GuestAddress address, std::uint32_t length) {
    checkRange(address, length);
    std::vector<std::uint8_t> piece;
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(kPiece, length - done);
        piece.resize(n);
        guest.read(address + done, piece);
        guest.write(address + done, piece); // the same bytes: a check, no change
        done += n;
    }
}

std::optional<std::string> readGuestText(Guest& guest, GuestAddress address, std::size_t most) {
    std::string text;
    for (std::size_t i = 0; i <= most; ++i) {
        const char c = static_cast<char>(guest.read8(address + static_cast<GuestAddress>(i)));
        if (c == '\0') {
            return text;
        }
        text.push_back(c);
    }
    return std::nullopt;
}

void writeGuest(Guest& guest, GuestAddress address, std::string_view bytes, bool nul) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    if (nul) {
        out.push_back(0);
    }
    guest.write(address, out);
}

} // namespace panelsim
