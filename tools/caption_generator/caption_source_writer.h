// Writes the caption images as C++ source: a header declaring them and their definitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace captiongen {

struct EncodedCaption {
    std::string symbol;  // e.g. pucImage_Text12
    std::string caption; // e.g. AI0
    std::vector<std::uint8_t> bytes;
};

// The header, included as "project/caption_images.h".
std::string captionHeader(const std::vector<EncodedCaption>& captions);
// The definitions; faceName is recorded in the leading comment.
std::string captionSource(const std::vector<EncodedCaption>& captions, const std::string& faceName);

} // namespace captiongen
