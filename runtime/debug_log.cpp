#include "runtime/debug_log.h"

#include <array>

#include "platform/trace_port.h"

namespace {

constexpr uint32_t kWidestField = 16;

// Where the characters go: the trace port, or a buffer. A template rather than a function
// pointer, so that the stack bound sees every call.
struct ToPort {
    uint32_t written = 0;
    void operator()(char c) {
        platform::tracePortPut(c);
        ++written;
    }
};

struct ToText {
    char* text;
    uint32_t size;
    uint32_t written = 0;
    void operator()(char c) {
        if (written + 1 < size) {
            text[written] = c;
        }
        ++written;
    }
};

// Digits of a magnitude in a base, padded on the left to the width with the fill.
template <typename Out>
void number(Out& out, uint32_t magnitude, bool negative, uint32_t base, bool upper, uint32_t width,
            char fill) {
    std::array<char, 10> digits{};
    uint32_t count = 0;
    do {
        const uint32_t d = magnitude % base;
        digits[count++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
        magnitude /= base;
    } while (magnitude != 0);
    uint32_t length = count + (negative ? 1 : 0);
    if (negative && fill == '0') {
        out('-');
    }
    for (; length < width; ++length) {
        out(fill);
    }
    if (negative && fill != '0') {
        out('-');
    }
    while (count != 0) {
        out(digits[--count]);
    }
}

template <typename Out>
uint32_t formatTo(Out& out, const char* format, va_list arguments) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out(*p);
            continue;
        }
        const char* start = p++;
        const char fill = *p == '0' ? '0' : ' ';
        uint32_t width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            width = width * 10 + static_cast<uint32_t>(*p - '0');
            if (width > kWidestField) {
                width = kWidestField;
            }
        }
        switch (*p) {
        case 'd':
        case 'i': {
            const int32_t v = va_arg(arguments, int32_t);
            const uint32_t magnitude =
                v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            number(out, magnitude, v < 0, 10, false, width, fill);
            break;
        }
        case 'u':
            number(out, va_arg(arguments, uint32_t), false, 10, false, width, fill);
            break;
        case 'x':
        case 'X':
            number(out, va_arg(arguments, uint32_t), false, 16, *p == 'X', width, fill);
            break;
        case 's': {
            const char* s = va_arg(arguments, const char*);
            for (s = s != nullptr ? s : "(null)"; *s != '\0'; ++s) {
                out(*s);
            }
            break;
        }
        case 'c':
            out(static_cast<char>(va_arg(arguments, int)));
            break;
        case '%':
            out('%');
            break;
        default:
            // Not a conversion: as it stands (a '%' at the very end included).
            for (const char* q = start; q <= p && *q != '\0'; ++q) {
                out(*q);
            }
            if (*p == '\0') {
                return out.written;
            }
            break;
        }
    }
    return out.written;
}

} // namespace

extern "C" uint32_t DebugFormat(char* text, uint32_t size, const char* format, va_list arguments) {
    ToText out{text, size};
    formatTo(out, format, arguments);
    if (size != 0) {
        text[out.written < size ? out.written : size - 1] = '\0';
    }
    return out.written;
}

extern "C" uint32_t DebugLog(const char* format, ...) {
    if (!platform::tracePortOn()) {
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    ToPort out;
    formatTo(out, format, arguments);
    va_end(arguments);
    return out.written;
}
