// Formatted lines for the image's debug console (platform/trace_port.h), without a C library:
// integers, hex and strings. Nothing is linked into an image that does not call them.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// Writes the format with its arguments to the debug console; nothing, and at once, while no
// probe has the console on. Conversions: %d and %i (int32_t), %u (uint32_t), %x and %X
// (uint32_t in lower- or upper-case hex), %s (a string; "(null)" for none), %c, %%; a width
// with an optional leading 0 for numbers (%08X, %5d: padded to at most 16 characters). Any
// other conversion is written as it stands. Returns the characters written. (No printf format
// check: int32_t is a long on the panel, which the compiler would hold against %d.)
uint32_t DebugLog(const char* format, ...);

// The same formatting into text, zero-terminated and cut to fit size bytes (terminator
// included); returns the characters of the whole text, as if it had fitted.
uint32_t DebugFormat(char* text, uint32_t size, const char* format, va_list arguments);

} // extern "C"
