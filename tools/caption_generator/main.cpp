// Makes an application's caption images from its list of captions: NAME.h and NAME.cpp with one
// compressed four-bit grey image per caption (tools/caption_generator/caption_list.h has the
// list's format).
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "caption_list.h"
#include "caption_rasteriser.h"
#include "caption_source_writer.h"
#include "grey_image.h"
#include "sim/base/input_file.h"
#include "sim/base/output_file.h"
#include "sim/display/frame_buffer.h"
#include "tools/image_encoder/image_encoder.h"

namespace {

// Well beyond any list of captions; a larger file is refused before it is read.
constexpr std::uintmax_t kMaxListBytes = 64 * 1024;

std::string readList(const std::string& path) {
    return panelsim::readInputFile(path, kMaxListBytes); // an InputError names the file and why
}

// A device, a FIFO or a link at the path is written through, never replaced.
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

// The captions side by side on a white screen, rows wrapping, for a person to judge.
class Preview {
  public:
    Preview() {
        frame_.rectFill(0, 0, panelsim::FrameBuffer::kWidth - 1, panelsim::FrameBuffer::kHeight - 1,
                        panelsim::FrameBuffer::translate(0xFFFFFF));
    }
    void add(const captiongen::GreyImage& image) {
        if (x_ + image.width > panelsim::FrameBuffer::kWidth) {
            x_ = kGap;
            y_ += rowHeight_ + kGap;
            rowHeight_ = 0;
        }
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const auto& entry =
                    image.palette[image.indices[static_cast<std::size_t>(y * image.width + x)]];
                const std::uint32_t rgb =
                    (std::uint32_t{entry[0]} << 16) | (std::uint32_t{entry[1]} << 8) | entry[2];
                frame_.pixelDraw(x_ + x, y_ + y, panelsim::FrameBuffer::translate(rgb));
            }
        }
        x_ += image.width + kGap;
        rowHeight_ = std::max(rowHeight_, image.height);
    }
    void write(const std::string& path) const {
        std::string error;
        if (!panelsim::writePng(frame_, path, &error, 3)) {
            throw std::runtime_error(error);
        }
    }

  private:
    static constexpr int kGap = 4;
    panelsim::FrameBuffer frame_;
    int x_ = kGap;
    int y_ = kGap;
    int rowHeight_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Makes an application's caption images from its list of captions."};
    std::string list;
    std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";
    std::string faceName = "DejaVu Sans Condensed Bold";
    int pixelsPerEm = 16;
    std::string outDir;
    std::string name = "caption_images";
    std::string include;
    std::string title = "the application";
    std::string preview;
    app.add_option("--captions", list, "the list of captions (name, box, text on each line)")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("--face", face, "outline face (TrueType or OpenType)")->check(CLI::ExistingFile);
    app.add_option("--face-name", faceName, "name of the face in the source's comment");
    app.add_option("--size", pixelsPerEm, "face size in pixels per em")->check(CLI::Range(6, 40));
    app.add_option("--out-dir", outDir, "where NAME.h and NAME.cpp go")->required();
    app.add_option("--name", name, "the files' name, without .h and .cpp");
    app.add_option("--include", include,
                   "how NAME.cpp includes NAME.h (default: NAME.h, from its own folder)");
    app.add_option("--title", title, "whose captions they are, for the header's comment");
    app.add_option("--preview", preview, "also write a PNG of the captions, 3x enlarged");
    CLI11_PARSE(app, argc, argv);
    if (include.empty()) {
        include = name + ".h";
    }

    try {
        std::vector<captiongen::CaptionSpec> captions;
        try {
            captions = captiongen::parseCaptionList(readList(list));
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error(list + ": " + error.what());
        }
        const captiongen::CaptionRasteriser rasteriser(face, pixelsPerEm);
        std::vector<captiongen::EncodedCaption> encoded;
        Preview pictures;
        for (const auto& caption : captions) {
            const auto image = captiongen::quantise(
                rasteriser.render(caption.text, caption.width, caption.height));
            auto bytes = image_encoder::encodeImage(4, true, image.width, image.height,
                                                    image.indices, image.palette);
            verify(image, bytes, caption.text);
            pictures.add(image);
            encoded.push_back({caption.symbol, caption.text, std::move(bytes)});
        }
        std::filesystem::create_directories(outDir);
        writeFile(outDir + "/" + name + ".h", captiongen::captionHeader(encoded, title));
        writeFile(outDir + "/" + name + ".cpp",
                  captiongen::captionSource(encoded, faceName, include));
        if (!preview.empty()) {
            pictures.write(preview);
        }
    } catch (const std::exception& error) {
        std::cerr << "caption_generator: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
