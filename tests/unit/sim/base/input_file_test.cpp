// A user's input file is read whole up to its reader's limit, and not a byte further.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "sim/base/input_error.h"
#include "sim/base/input_file.h"

namespace panelsim {
namespace {

TEST(InputFiles, AFileOfExactlyTheLimitIsReadAndOneByteMoreIsNot) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("input-file-" + std::to_string(getpid()) + ".txt");
    std::ofstream(path) << std::string(1024, 'i');
    EXPECT_EQ(readInputFile(path, 1024).size(), 1024u);
    try {
        readInputFile(path, 1023);
        ADD_FAILURE() << "a file over the limit was read";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  path.string() + ": larger than 1023 bytes, the most it may be");
    }
    std::filesystem::remove(path);
}

} // namespace
} // namespace panelsim
