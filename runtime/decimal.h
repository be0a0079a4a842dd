// Numbers as text for labels: the image links no C library, so no printf.
#pragma once

#include <cstdint>

extern "C" {

// Writes value in decimal into text, zero-terminated: a '-' for negative values, then the
// digits, with a '.' before the last `decimals` of them (value 1234 with 2 decimals reads
// "12.34", -5 with 1 decimal "-0.5"; decimals above 9 count as 9). Returns the characters
// written, the terminator not counted. A text that does not fit in size bytes (terminator
// included) is not cut short: text becomes "" and the result is 0 (nothing, if size is 0).
uint32_t FormatDecimal(char* text, uint32_t size, int32_t value, uint32_t decimals);

} // extern "C"
