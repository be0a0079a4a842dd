// Generates graphics/fontcm14.cpp from an outline face.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "face_rasteriser.h"
#include "font_builder.h"
#include "font_source_writer.h"

// The exit status is 0 once the source is written and 1 when an exception is caught below.
// CLI11_PARSE returns from main itself, with CLI11's own code, on a bad option or a request for
// help.
int main(int argc, char** argv) {
    CLI::App app{"Rasterises an outline face into the image's 14-row run-length font source."};
    std::string face = "/usr/share/texmf/fonts/opentype/public/lm/lmsans10-regular.otf";
    std::string faceName = "Latin Modern Sans 10 Regular";
    std::string output = "-";
    bool report = false;
    // The check runs only on a path given on the command line. The default path goes to
    // FaceRasteriser unchecked, which throws if it cannot be used.
    app.add_option("--face", face, "outline face (OpenType or TrueType)")->check(CLI::ExistingFile);
    app.add_option("--face-name", faceName, "name of the face in the source's comment");
    app.add_option("-o,--out", output, "output file, - for standard output");
    app.add_flag("--report", report, "print the byte budget to standard error");
    CLI11_PARSE(app, argc, argv);

    try {
        const fontgen::FaceRasteriser rasteriser(face);
        const fontgen::BuiltFont font = fontgen::buildFont(
            [&](char code, int width) { return rasteriser.render(code, width); });
        // The whole text exists before the output is opened, so a font that cannot be built leaves
        // an earlier output file as it was.
        const std::string source = fontgen::fontSource(font, faceName);
        if (report) {
            // Standard error keeps the report out of the source when that goes to standard output.
            std::cerr << "shortest encoding " << font.naturalSize << " bytes, "
                      << font.endingEarly.size() << " glyphs ending early, " << font.padding
                      << " bytes of padding, stored " << fontgen::kDataSize << " bytes\n";
        }
        if (output == "-") {
            std::cout << source;
        } else {
            std::ofstream file(output, std::ios::binary);
            file << source;
            // A stream that failed to open stays failed, so this one test covers opening, writing
            // and flushing.
            if (!file.flush()) {
                throw std::runtime_error("cannot write " + output);
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "font_generator: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
