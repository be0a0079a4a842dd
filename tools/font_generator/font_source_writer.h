// Writes the font as the image's C++ source: the glyph data and the font record.
#pragma once

#include <string>

#include "font_builder.h"

namespace fontgen {

// The whole source text, deterministic for a given font and already in the repository's
// format, so that the committed file can be compared with a fresh run byte for byte.
std::string fontSource(const BuiltFont& font, const std::string& faceName);

} // namespace fontgen
