// The image links against no C library, yet the compiler may emit calls to these for record
// copies and clears.
#include <cstddef>
#include <cstdint>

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
    // Word by word from an aligned start, as the image's records and buffers are: a quarter of
    // the stores. The bytes left over go one by one.
    if ((reinterpret_cast<uintptr_t>(to) & 3u) == 0) {
        const uint32_t word = 0x01010101u * static_cast<unsigned char>(value);
        auto* words = reinterpret_cast<uint32_t*>(destination);
        for (; count >= 4; count -= 4) {
            *words++ = word;
        }
        to = reinterpret_cast<unsigned char*>(words);
    }
    while (count-- != 0) {
        *to++ = static_cast<unsigned char>(value);
    }
    return destination;
}

} // extern "C"
