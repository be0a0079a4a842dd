// Generates project/caption_images.{h,cpp}: the captions AI0 to AI7 as compressed grey images.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "caption_rasteriser.h"
#include "caption_source_writer.h"
#include "grey_image.h"
#include "sim/base/output_file.h"
#include "sim/display/frame_buffer.h"
#include "tools/image_encoder/image_encoder.h"

namespace {

constexpr int kWidth = 29;
constexpr int kHeight = 22;

struct CaptionEntry {
    const char* symbol;
    const char* caption;
    int x; // where frame 1 draws it, for the preview
    int y;
};

constexpr CaptionEntry kCaptions[] = {
    {"pucImage_Text12", "AI0", 39, 21},   {"pucImage_Text13", "AI1", 103, 21},
    {"pucImage_Text14", "AI2", 172, 21},  {"pucImage_Text15", "AI3", 241, 21},
    {"pucImage_Text16", "AI4", 40, 139},  {"pucImage_Text17", "AI5", 104, 139},
    {"pucImage_Text18", "AI6", 173, 139}, {"pucImage_Text19", "AI7", 242, 139},
};

void writeFile(const std::string& path, const std::string& text) {
    panelsim::writeOutputFile(path, text); // an OutputError names the file and why
}

// Decodes what was encoded and insists on the pixels, and on the stream ending at its last byte.
void verify(const captiongen::GreyImage& image, const std::vector<std::uint8_t>& bytes,
            const std::string& caption) {
    const auto decoded = image_encoder::decodeImage(bytes);
    if (decoded.bytesUsed != bytes.size()) {
        throw std::runtime_error(caption + ": the stream does not end at the image's last byte");
    }
    if (decoded.width != image.width || decoded.height != image.height ||
        !std::equal(decoded.pixels.begin(), decoded.pixels.end(), image.indices.begin(),
                    image.indices.end())) {
        throw std::runtime_error(caption + ": the encoded image decodes to other pixels");
    }
}

void drawPreview(panelsim::FrameBuffer& frame, const captiongen::GreyImage& image, int left,
                 int top) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const auto& entry =
                image.palette[image.indices[static_cast<std::size_t>(y * image.width + x)]];
            const std::uint32_t rgb =
                (std::uint32_t{entry[0]} << 16) | (std::uint32_t{entry[1]} << 8) | entry[2];
            frame.pixelDraw(left + x, top + y, panelsim::FrameBuffer::translate(rgb));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Rasterises the captions AI0 to AI7 into the image's compressed grey images."};
    std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";
    std::string faceName = "DejaVu Sans Condensed Bold";
    int pixelsPerEm = 16;
    std::string outDir = "project";
    std::string preview;
    app.add_option("--face", face, "outline face (TrueType or OpenType)")->check(CLI::ExistingFile);
    app.add_option("--face-name", faceName, "name of the face in the source's comment");
    app.add_option("--size", pixelsPerEm, "face size in pixels per em")->check(CLI::Range(6, 40));
    app.add_option("--out-dir", outDir, "where caption_images.h and caption_images.cpp go");
    app.add_option("--preview", preview,
                   "also write a PNG of the captions at their places on the screen, 3x enlarged");
    CLI11_PARSE(app, argc, argv);

    try {
        const captiongen::CaptionRasteriser rasteriser(face, pixelsPerEm);
        std::vector<captiongen::EncodedCaption> encoded;
        panelsim::FrameBuffer frame;
        frame.rectFill(0, 0, panelsim::FrameBuffer::kWidth - 1, panelsim::FrameBuffer::kHeight - 1,
                       panelsim::FrameBuffer::translate(0xFFFFFF));
        for (const auto& entry : kCaptions) {
            const auto image =
                captiongen::quantise(rasteriser.render(entry.caption, kWidth, kHeight));
            auto bytes = image_encoder::encodeImage(4, true, image.width, image.height,
                                                    image.indices, image.palette);
            verify(image, bytes, entry.caption);
            drawPreview(frame, image, entry.x, entry.y);
            encoded.push_back({entry.symbol, entry.caption, std::move(bytes)});
        }
        std::filesystem::create_directories(outDir);
        writeFile(outDir + "/caption_images.h", captiongen::captionHeader(encoded));
        writeFile(outDir + "/caption_images.cpp", captiongen::captionSource(encoded, faceName));
        if (!preview.empty()) {
            std::string error;
            if (!panelsim::writePng(frame, preview, &error, 3)) {
                throw std::runtime_error("cannot write " + preview + ": " + error);
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "caption_generator: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
