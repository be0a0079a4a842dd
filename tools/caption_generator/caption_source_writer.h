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

// The header; title says whose captions they are ("frame 1" for "The caption images of frame
// 1: ...").
std::string captionHeader(const std::vector<EncodedCaption>& captions, const std::string& title);
// The definitions, which include the header as includePath; faceName is recorded in the
// leading comment.
std::string captionSource(const std::vector<EncodedCaption>& captions, const std::string& faceName,
                          const std::string& includePath);

} // namespace captiongen
