#include "platform/display_init.h"

#include "graphics/image.h"
#include "graphics/rectangle.h"
#include "platform/service_table.h"

namespace {

using platform::TableWord;

// Words of the platform's display table: four (init, record) pairs, then the two drawing entries.
inline constexpr unsigned kDriverCount = 4;
inline constexpr unsigned kImageDrawWord = 8;
inline constexpr unsigned kContextRectFillWord = 9;

using DriverInitFn = void (*)(uint32_t displayType);

// The display table as the service table names it now; read afresh at every use.
const volatile TableWord* displayTable() {
    return reinterpret_cast<const volatile TableWord*>(
        platform::serviceWord(platform::slot::displayTable));
}

} // namespace

extern "C" {

GrDisplay g_sDisplayDriverROM = {};
GrImageDrawFn hmi_DrawImage = nullptr;
GrImageDrawFn GrImageDraw = _GrImageDraw;
GrRectFillFn GrRectFill = _GrRectFill;

void hmi_Display_Init(uint32_t displayType) {
    // Unsigned on purpose: a negative type counts as large and selects no driver.
    if (displayType < kDriverCount) {
        const auto init = reinterpret_cast<DriverInitFn>(displayTable()[2 * displayType]);
        init(displayType);
        // The driver may fill in its record (and even move the table) while it initialises.
        const auto* record =
            reinterpret_cast<const GrDisplay*>(displayTable()[2 * displayType + 1]);
        g_sDisplayDriverROM = *record;
    }
    const volatile TableWord* table = displayTable();
    const auto imageDraw = reinterpret_cast<GrImageDrawFn>(table[kImageDrawWord]);
    hmi_DrawImage = imageDraw;
    GrImageDraw = imageDraw;
    GrRectFill = reinterpret_cast<GrRectFillFn>(table[kContextRectFillWord]);
}

} // extern "C"
