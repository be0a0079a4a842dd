// The strict check of an HTTP request's head (request line and header lines) as it arrives,
// before any server thread is spent on it. Pure: bytes in, a verdict out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace panelsim::live {

// Every request the page makes has a head of a few hundred bytes and a dozen header lines.
inline constexpr std::size_t kMaxHeadBytes = 8 * 1024;
inline constexpr std::size_t kMaxHeaderLines = 64;
// Bodies are refused past this before they are read (the control requests check their own,
// smaller limit with a precise reason).
inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;

struct HeadScan {
    enum class Verdict { Incomplete, Complete, Bad };
    Verdict verdict = Verdict::Incomplete;
    // Complete: the head's length including its empty line, and the body length it announces.
    std::size_t headBytes = 0;
    std::size_t bodyBytes = 0;
    // Bad: why, in one line.
    std::string error;
};

// Looks at the bytes received so far on a connection. Incomplete means nothing is wrong yet
// and the empty line that ends the head has not arrived. Every line must end in CR LF; header
// lines are "name: value" with a token for a name and no control characters in the value;
// a body is announced only by one Content-Length of digits (no Transfer-Encoding).
HeadScan scanRequestHead(std::string_view received);

// The values of the header lines called name (in any case), trimmed, in the order sent; for a
// head that scanRequestHead found complete.
std::vector<std::string_view> headerValues(std::string_view head, std::string_view name);

} // namespace panelsim::live
