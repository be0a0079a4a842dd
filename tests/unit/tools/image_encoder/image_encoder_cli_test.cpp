// The image_encoder command: PNG in, C++ array out, clear failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/display/frame_buffer.h"

namespace {

namespace fs = std::filesystem;

// What one run of the command left behind. The status is its exit code, or -1 when the process did
// not end by a normal exit, so a crash can't pass for success.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const std::string& arguments, const fs::path& dir) {
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    // std::system hands the line to a shell, which splits arguments at spaces and applies both
    // redirections. One string can therefore hold several options.
    const std::string command = std::string(IMAGE_ENCODER_CLI) + " " + arguments + " >" +
                                out.string() + " 2>" + err.string();
    const int status = std::system(command.c_str());
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

class EncoderCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("image-encoder-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Paints column i in grey i * 8 from top to bottom; the multiplication puts the same value in
    // all three bytes, so column 4 is 0x202020. Column 0 is black like the unpainted rest, so the
    // picture holds exactly the given number of colours. Above 32 columns the grey would no longer
    // fit its byte.
    fs::path picture(int colours) {
        panelsim::FrameBuffer frame;
        for (int i = 0; i < colours; ++i) {
            frame.rectFill(i, 0, i, 239, panelsim::FrameBuffer::translate(0x010101u * (i * 8)));
        }
        const fs::path p = dir / ("picture" + std::to_string(colours) + ".png");
        EXPECT_TRUE(panelsim::writePng(frame, p.string()));
        return p;
    }
    fs::path dir;
};

// The expected bytes are 0x84 for 4 bits plus the compressed flag 0x80, then 320 as 0x40, 0x01 and
// 240 as 0xF0, 0x00, low byte first, then the palette count less one.
TEST_F(EncoderCommand, WritesAnArrayWithTheImageHeader) {
    const auto source = dir / "out.cpp";
    const Outcome r = run(picture(5).string() + " -b 4 -c -n pucTest -o " + source.string(), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(source);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("const unsigned char pucTest["), std::string::npos);
    // 4 bits compressed, 320 x 240, five palette entries.
    EXPECT_NE(text.str().find("0x84, 0x40, 0x01, 0xF0, 0x00, 0x04,"), std::string::npos)
        << text.str().substr(0, 300);
}

TEST_F(EncoderCommand, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    };
    // Seventeen colours is one more than a 4-bit index can address.
    const Case cases[] = {
        {"too many colours", picture(17).string() + " -b 4", "more than 16 colours"},
        {"16 bits compressed", picture(2).string() + " -b 16 -c", "cannot be compressed"},
        {"no such depth", picture(2).string() + " -b 3", "bpp"},
        {"missing input", (dir / "none.png").string(), "none.png"},
        {"name that is no identifier", picture(2).string() + " -n 9lives", "not a C++ identifier"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.arguments, dir);
        EXPECT_NE(r.status, 0) << c.name;
        // Both streams are searched, so the test doesn't fix which one carries the message.
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
}

} // namespace
