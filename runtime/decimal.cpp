#include "runtime/decimal.h"

#include <array>

namespace {

constexpr uint32_t kMaxDecimals = 9;

} // namespace

extern "C" uint32_t FormatDecimal(char* text, uint32_t size, int32_t value, uint32_t decimals) {
    if (decimals > kMaxDecimals) {
        decimals = kMaxDecimals;
    }
    // The magnitude as unsigned, so that INT32_MIN has one too.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Digits from the last, at least one more than the decimals ("0.05", not ".05").
    std::array<char, 10> digits{};
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 || count <= decimals);

    const uint32_t length = (value < 0 ? 1u : 0u) + count + (decimals != 0 ? 1u : 0u);
    if (length + 1 > size) {
        if (size != 0) {
            text[0] = '\0';
        }
        return 0;
    }
    uint32_t at = 0;
    if (value < 0) {
        text[at++] = '-';
    }
    while (count != 0) {
        if (count == decimals) {
            text[at++] = '.';
        }
        text[at++] = digits[--count];
    }
    text[at] = '\0';
    return at;
}
