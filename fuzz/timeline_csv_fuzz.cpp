// CSV timelines: any text is a timeline or one InputError line naming the file and line; a
// timeline that loads can be sampled at any time, in both interpolations.
// Input: byte 0 bit 0 picks linear interpolation; the rest is the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/module/module_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace panelsim;
    if (size < 1) {
        return 0;
    }
    const auto interpolation = (data[0] & 1) != 0 ? Interpolation::Linear : Interpolation::Step;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    Timeline timeline;
    try {
        timeline = parseTimelineCsv(text, "fuzz.csv", interpolation);
    } catch (const InputError& e) {
        const std::string_view message = e.what();
        if (!message.starts_with("fuzz.csv") || message.find('\n') != std::string_view::npos) {
            std::abort();
        }
        return 0;
    }
    // Times strictly increasing, as promised.
    for (std::size_t i = 1; i < timeline.rows.size(); ++i) {
        if (!(timeline.rows[i].timeSeconds > timeline.rows[i - 1].timeSeconds)) {
            std::abort();
        }
    }
    const auto shared = std::make_shared<const Timeline>(std::move(timeline));
    for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
        const ChannelSource source = TimelineSource{shared, ch};
        for (const std::uint64_t t : {0ULL, 500'000ULL, 3'000'000ULL, 1ULL << 40, ~0ULL}) {
            sampleSource(source, t);
        }
        if (!shared->rows.empty()) {
            // Between and at the rows themselves.
            for (const auto& row : shared->rows) {
                shared->valueAt(ch, row.timeSeconds);
                shared->valueAt(ch, std::nextafter(row.timeSeconds, INFINITY));
            }
        }
    }
    return 0;
}
