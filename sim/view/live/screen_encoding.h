// The screen as a page receives it: raw RGBA for the canvas, PNG for the download. Colours
// are widened from RGB565 exactly as the PNG files of panelsim are, so every form of the
// screen has the same pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panelsim::live {

// Four bytes per pixel (red, green, blue, 255), row by row: what ImageData holds.
std::string screenRgba(const std::vector<std::uint16_t>& pixels);

// An 8-bit RGB PNG of a width × height RGB565 screen; empty when libpng fails.
std::string screenPng(const std::vector<std::uint16_t>& pixels, int width, int height);

} // namespace panelsim::live
