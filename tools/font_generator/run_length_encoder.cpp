#include "run_length_encoder.h"

#include <limits>
#include <stdexcept>

namespace fontgen {
namespace {

constexpr int kMaxNibble = 15;
constexpr int kEscapeUnit = 8;
constexpr int kMaxEscapeUnits = 0x7F;

// Candidate tokens starting at one pixel, each with the number of pixels it consumes.
struct Step {
    RunToken token;
    std::size_t consumed;
};

std::vector<Step> stepsAt(const std::vector<bool>& pixels, std::size_t start) {
    const std::size_t n = pixels.size();
    std::size_t offRun = 0;
    while (start + offRun < n && !pixels[start + offRun]) {
        ++offRun;
    }
    std::vector<Step> steps;
    for (int off = 0; off <= kMaxNibble && static_cast<std::size_t>(off) <= offRun; ++off) {
        const std::size_t onStart = start + static_cast<std::size_t>(off);
        // After a shortened off run the next pixel is off, so no on pixels can follow.
        std::size_t onRun = 0;
        if (static_cast<std::size_t>(off) == offRun) {
            while (onStart + onRun < n && pixels[onStart + onRun]) {
                ++onRun;
            }
        }
        for (int on = 0; on <= kMaxNibble && static_cast<std::size_t>(on) <= onRun; ++on) {
            if (off == 0 && on == 0) {
                continue;
            }
            steps.push_back({RunToken{off, on}, static_cast<std::size_t>(off + on)});
        }
    }
    // Escapes: a multiple of eight pixels of the kind at the start.
    std::size_t same = 0;
    while (start + same < n && pixels[start + same] == pixels[start]) {
        ++same;
    }
    const bool onKind = start < n && pixels[start];
    for (int units = 1;
         units <= kMaxEscapeUnits && static_cast<std::size_t>(units * kEscapeUnit) <= same;
         ++units) {
        RunToken token{onKind ? 0 : units * kEscapeUnit, onKind ? units * kEscapeUnit : 0, true};
        steps.push_back({token, static_cast<std::size_t>(units * kEscapeUnit)});
    }
    return steps;
}

} // namespace

void RunToken::appendTo(std::vector<std::uint8_t>& out) const {
    if (escape) {
        out.push_back(0);
        out.push_back(
            static_cast<std::uint8_t>(on > 0 ? 0x80 | (on / kEscapeUnit) : off / kEscapeUnit));
    } else {
        out.push_back(static_cast<std::uint8_t>(off << 4 | on));
    }
}

EncodedGlyph EncodedGlyph::shortest(const std::vector<bool>& pixels, int width) {
    const std::size_t n = pixels.size();
    // cost[i]: fewest bytes for pixels i to the end. Ties go to the step that consumes the
    // most pixels, then to the one with the most off pixels, so the result is unique.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> cost(n + 1, kNone);
    std::vector<Step> best(n + 1);
    cost[n] = 0;
    for (std::size_t i = n; i-- > 0;) {
        for (const Step& step : stepsAt(pixels, i)) {
            const std::size_t total = step.token.size() + cost[i + step.consumed];
            const Step& held = best[i];
            const bool better =
                cost[i] == kNone || total < cost[i] ||
                (total == cost[i] &&
                 (step.consumed > held.consumed ||
                  (step.consumed == held.consumed && step.token.off > held.token.off)));
            if (better) {
                cost[i] = total;
                best[i] = step;
            }
        }
    }
    EncodedGlyph glyph;
    glyph.width_ = width;
    for (std::size_t i = 0; i < n; i += best[i].consumed) {
        glyph.tokens_.push_back(best[i].token);
    }
    return glyph;
}

EncodedGlyph EncodedGlyph::fixed(std::vector<std::uint8_t> bytes) {
    EncodedGlyph glyph;
    glyph.width_ = bytes.size() > 1 ? bytes[1] : 0;
    glyph.fixed_ = std::move(bytes);
    return glyph;
}

std::size_t EncodedGlyph::size() const {
    if (!fixed_.empty()) {
        return fixed_.size();
    }
    std::size_t total = 2;
    for (const RunToken& token : tokens_) {
        total += token.size();
    }
    return total;
}

std::vector<std::uint8_t> EncodedGlyph::bytes() const {
    if (!fixed_.empty()) {
        return fixed_;
    }
    const std::size_t count = size();
    if (count > 0xFF) {
        throw std::runtime_error("a glyph needs more than 255 bytes");
    }
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(count),
                                  static_cast<std::uint8_t>(width_)};
    for (const RunToken& token : tokens_) {
        token.appendTo(out);
    }
    return out;
}

bool EncodedGlyph::lengthenByOne() {
    if (!fixed_.empty()) {
        return false;
    }
    // Splitting a pair byte into its off half and its on half costs no extra drawing call;
    // splitting a run of one kind in two would, so that comes later, and tokens that came from
    // a split are split again only when no other is left.
    enum class Pass { OriginalPairs, Originals, Any };
    for (const Pass pass : {Pass::OriginalPairs, Pass::Originals, Pass::Any}) {
        for (std::size_t i = tokens_.size(); i-- > 0;) {
            RunToken& token = tokens_[i];
            const bool pair = token.off > 0 && token.on > 0;
            if (token.escape || token.off + token.on < 2 ||
                (pass != Pass::Any && token.lengthened) || (pass == Pass::OriginalPairs && !pair)) {
                continue;
            }
            RunToken first = token;
            RunToken second = token;
            if (pair) {
                first.on = 0; // 0xAB becomes 0xA0 0x0B
                second.off = 0;
            } else if (token.off > 0) {
                first.off = token.off - token.off / 2;
                second.off = token.off / 2;
            } else {
                first.on = token.on - token.on / 2;
                second.on = token.on / 2;
            }
            first.lengthened = second.lengthened = true;
            token = first;
            tokens_.insert(tokens_.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
            return true;
        }
    }
    return false;
}

std::vector<bool> decodeRuns(const std::vector<std::uint8_t>& glyph) {
    std::vector<bool> pixels;
    const std::size_t count = glyph.empty() ? 0 : glyph[0];
    for (std::size_t at = 2; at < count && at < glyph.size(); ++at) {
        int off = glyph[at] >> 4;
        int on = glyph[at] & 0x0F;
        if (glyph[at] == 0 && at + 1 < glyph.size()) {
            const std::uint8_t e = glyph[++at];
            off = (e & 0x80) != 0 ? 0 : e * kEscapeUnit;
            on = (e & 0x80) != 0 ? (e & 0x7F) * kEscapeUnit : 0;
        }
        pixels.insert(pixels.end(), static_cast<std::size_t>(off), false);
        pixels.insert(pixels.end(), static_cast<std::size_t>(on), true);
    }
    return pixels;
}

} // namespace fontgen
