// Run-length coding of glyph cells: the shortest encoding of each cell, and lengthening one
// without changing a pixel so the whole font can be brought to an exact byte count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fontgen {

// One unit of pixel data: a pair byte (off count high nibble, on count low nibble) or an
// escape (0x00 and a second byte) for a multiple of eight pixels of one kind.
struct RunToken {
    int off = 0;
    int on = 0;
    bool escape = false;
    bool lengthened = false; // produced by a split; never split again

    std::size_t size() const { return escape ? 2 : 1; }
    void appendTo(std::vector<std::uint8_t>& out) const;
};

class EncodedGlyph {
  public:
    // The shortest encoding of the given pixels (row order, true for on) of a glyph this wide.
    static EncodedGlyph shortest(const std::vector<bool>& pixels, int width);
    // A glyph stored exactly as given (header included), for glyphs whose bytes are fixed.
    static EncodedGlyph fixed(std::vector<std::uint8_t> bytes);

    // Byte count including the two header bytes.
    std::size_t size() const;
    int width() const { return width_; }
    std::vector<std::uint8_t> bytes() const;

    // Adds one byte by splitting the last token not yet split (a pair byte if there is one),
    // keeping every pixel as it was.
    // Returns false when the glyph has no such token (or its bytes are fixed).
    bool lengthenByOne();

  private:
    int width_ = 0;
    std::vector<RunToken> tokens_;
    std::vector<std::uint8_t> fixed_;
};

// Pixels an encoding describes, in row order (true for on), decoded from its bytes. Used to
// prove that lengthening kept the picture.
std::vector<bool> decodeRuns(const std::vector<std::uint8_t>& glyph);

} // namespace fontgen
