// Numbers and times as users write them in command-line forms, CSV and scenario files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panelsim {

std::string asciiLower(std::string_view text);
// A decimal number, or nan / inf / +inf / -inf in any case. Nothing else, not even blanks.
std::optional<double> parseValueText(std::string_view text);
// A time as every time option takes it: seconds ("2.5", "2.5s", "1e-3"), or a number with
// "ms" or "us" ("250ms", "17us"); finite, 0 or more, at most maxSeconds. Whole microseconds,
// rounded to the nearest; nullopt for anything else (no sign, no blanks, no nan or inf).
std::optional<std::uint64_t> parseTimeText(std::string_view text, double maxSeconds = 1e12);
// A virtual time as summaries and reports print it: "2.500000 s".
std::string secondsText(std::uint64_t microseconds);
// The forms parseTimeText takes, for messages.
inline constexpr std::string_view kTimeTextForms = "seconds, or a number with ms or us";
// The tail of a text (its last `most` bytes, "..." before them when more came) quoted on one
// line: 'pump on\n' with line breaks and control bytes as escapes, for messages that quote
// what the image or a peer wrote.
std::string quotedTail(std::string_view text, std::size_t most = 200);
// Seconds (0 to 1e12, finite) to whole microseconds; InputError "CONTEXT: WHAT must be ...".
std::uint64_t secondsToMicroseconds(double seconds, std::string_view what,
                                    std::string_view context);
} // namespace panelsim
