// The screen as a page's canvas receives it, raw RGBA. Colours are widened from RGB565 exactly
// as the PNG files of panelsim are (the download is encodePng's), so every form of the screen
// has the same pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panelsim::live {

// Four bytes per pixel (red, green, blue, 255), row by row: what ImageData holds.
std::string screenRgba(const std::vector<std::uint16_t>& pixels);

} // namespace panelsim::live
