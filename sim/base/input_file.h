// Reading a file a user handed us as input, without ever blocking on a FIFO or reading a
// device without end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace panelsim {

// The most a user's input file (scenario, CSV timeline, state, recording) holds unless its
// reader says otherwise.
inline constexpr std::uint64_t kMaxInputFileBytes = 64ULL << 20;
// The whole content of a user's input file, which must be a regular file of at most maxBytes;
// InputError "FILE: cannot be read (...)", "FILE: not a regular file", "FILE: larger than
// 64 MiB ...".
std::string readInputFile(const std::filesystem::path& file,
                          std::uint64_t maxBytes = kMaxInputFileBytes);

} // namespace panelsim
