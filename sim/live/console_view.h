// The image's console as the live page shows it: the tail of the text, made safe to put on a
// page whatever the guest wrote.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace panelsim::live {

// The console's bytes that the state carries at most (the page shows the newest).
inline constexpr std::size_t kConsoleShownBytes = 8 * 1024;

// The text as the page shows it: well-formed UTF-8 with line breaks and tabs kept, a
// carriage return before a line break dropped; every other control character, every byte that
// is not part of a well-formed sequence and the characters that reorder or hide text
// (bidirectional controls) written out as \xNN or \uNNNN. Cut from the front to at most
// `most` bytes of the guest's text, at a line's start where one lies within.
std::string shownConsole(std::string_view text, std::size_t most = kConsoleShownBytes);

} // namespace panelsim::live
