// The list of an application's captions, one a line:
//
//   # comment
//   pucImage_Text12  29x22  AI0
//   LevelCaption     auto   LEVEL
//
// the array's name (a C++ identifier), the box (width x height in pixels, or "auto" for a box
// sized to the text), then the text, which runs to the end of the line (spaces inside kept).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace captiongen {

struct CaptionSpec {
    std::string symbol;
    int width = 0; // 0 with height 0: sized to the text
    int height = 0;
    std::string text;
};

inline constexpr int kMaxBoxSide = 320;
inline constexpr std::size_t kMaxTextLength = 64;

// Throws std::invalid_argument naming the line and what is wrong with it: a name that is no
// identifier or comes twice, a box that is neither WxH (1 to 320 each) nor auto, no text, a
// text longer than 64 characters or with a character outside printable ASCII.
std::vector<CaptionSpec> parseCaptionList(std::string_view list);

} // namespace captiongen
