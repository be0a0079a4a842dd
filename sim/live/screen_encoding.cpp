#include "sim/live/screen_encoding.h"

#include "sim/display/frame_buffer.h"

namespace panelsim::live {

std::string screenRgba(const std::vector<std::uint16_t>& pixels) {
    std::string out(pixels.size() * 4, '\0');
    std::size_t i = 0;
    for (const std::uint16_t p : pixels) {
        const std::uint32_t rgb = FrameBuffer::toRgb(p);
        out[i++] = static_cast<char>((rgb >> 16) & 0xFF);
        out[i++] = static_cast<char>((rgb >> 8) & 0xFF);
        out[i++] = static_cast<char>(rgb & 0xFF);
        out[i++] = static_cast<char>(0xFF);
    }
    return out;
}

} // namespace panelsim::live
