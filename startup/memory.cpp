// The image links against no C library, yet the compiler may emit calls to these for record
// copies and clears.
#include <cstddef>

// Stop the compiler from recognising the loops below as memcpy/memset and calling themselves.
#define PANEL_NO_BUILTIN_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

PANEL_NO_BUILTIN_LOOPS void* memcpy(void* destination, const void* source, size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    while (count-- != 0) {
        *to++ = *from++;
    }
    return destination;
}

PANEL_NO_BUILTIN_LOOPS void* memset(void* destination, int value, size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    while (count-- != 0) {
        *to++ = static_cast<unsigned char>(value);
    }
    return destination;
}

} // extern "C"
