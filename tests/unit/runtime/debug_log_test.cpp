// Formatted lines for the debug console, with no C library to lean on; and a console that no
// probe has switched on costs nothing and writes nowhere.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/trace_port.h"
#include "runtime/debug_log.h"

extern "C" platform::TraceUnit* g_pHostTraceUnit;

namespace {

uint32_t DebugFormatOf(char* text, uint32_t size, const char* f, ...) {
    va_list arguments;
    va_start(arguments, f);
    const uint32_t n = DebugFormat(text, size, f, arguments);
    va_end(arguments);
    return n;
}

std::string formatIn(uint32_t size, const char* f, ...) {
    std::string text(size + 1, '#');
    va_list arguments;
    va_start(arguments, f);
    const uint32_t n = DebugFormat(text.data(), size, f, arguments);
    va_end(arguments);
    text.resize(text.find('\0') == std::string::npos ? 0 : text.find('\0'));
    EXPECT_TRUE(size == 0 || n == text.size() || text.size() == size - 1) << f;
    return text;
}

template <typename... Args>
std::string format(const char* f, Args... args) {
    return formatIn(64, f, args...);
}

TEST(DebugFormat, WritesIntegersHexStringsAndCharacters) {
    EXPECT_EQ(format("AI%d = %d", 0, -17), "AI0 = -17");
    EXPECT_EQ(format("%d %d", INT32_MIN, INT32_MAX), "-2147483648 2147483647");
    EXPECT_EQ(format("%i %u", -1, 4294967295u), "-1 4294967295");
    EXPECT_EQ(format("%x %X %x", 0xCAFEu, 0xCAFEu, 0u), "cafe CAFE 0");
    EXPECT_EQ(format("%08X|%5d|%05d|%-d", 0x1Fu, -42, -42, 3), "0000001F|  -42|-0042|%-d");
    EXPECT_EQ(format("[%s] [%s] %c%%", "pump", static_cast<const char*>(nullptr), 'k'),
              "[pump] [(null)] k%");
    EXPECT_EQ(format("%40d", 1), std::string(15, ' ') + "1"); // widths stop at 16
}

TEST(DebugFormat, WritesWhatIsNoConversionAsItStands) {
    EXPECT_EQ(format("100%"), "100%");
    EXPECT_EQ(format("50%5"), "50%5");
    EXPECT_EQ(format("%q %d", 7), "%q 7");
}

TEST(DebugFormat, CutsTheTextToItsBuffer) {
    EXPECT_EQ(formatIn(6, "level %d", 42), "level");
    EXPECT_EQ(formatIn(1, "x"), "");
    char untouched = '#';
    EXPECT_EQ(DebugFormatOf(&untouched, 0, "abc"), 3u);
    EXPECT_EQ(untouched, '#');
}

TEST(DebugLog, WritesNothingWhileThePortIsOff) {
    platform::TraceUnit unit{};
    g_pHostTraceUnit = nullptr;
    EXPECT_EQ(DebugLog("no unit %d", 1), 0u);
    g_pHostTraceUnit = &unit;
    unit.traceControl = 1; // the unit on, port 0 off
    unit.traceEnable = 0xFFFFFFFE;
    EXPECT_EQ(DebugLog("port off %d", 2), 0u);
    unit.traceControl = 0; // the port on, the unit off
    unit.traceEnable = 1;
    EXPECT_EQ(DebugLog("unit off %d", 3), 0u);
    EXPECT_EQ(unit.port[0], 0u);
    g_pHostTraceUnit = nullptr;
}

} // namespace
