// The tail of a stream of bytes (the image's console text, a port's traffic one way), with
// places counted from the stream's first byte: a reader keeps its place as an offset and asks
// for what came after it, however much of the front has gone meanwhile. A saved state keeps
// the count and a shorter tail, so that a place taken before a restore still means the same
// byte after it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/base/state_stream.h"

namespace panelsim {

class KeptText {
  public:
    // Keeps at least `kept` bytes (up to twice that, trimmed a block at a time so that
    // keeping the tail costs little per byte); a state keeps the last `saved` of them.
    KeptText(std::size_t kept, std::size_t saved) : kept_(kept), saved_(std::min(saved, kept)) {}

    void append(std::string_view bytes);

    // Bytes in all, and the place of the oldest one kept.
    std::uint64_t end() const { return keptFrom_ + text_.size(); }
    std::uint64_t keptFrom() const { return keptFrom_; }
    // What came from a place on (from the oldest kept byte if the place is older; nothing
    // for a place at or past the end).
    std::string_view since(std::uint64_t offset) const;
    std::string_view all() const { return text_; }

    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self) {
        std::uint64_t end = self.end();
        s.u64(end);
        if constexpr (Stream::kReading) {
            s.text(self.text_, self.saved_);
            s.check(self.text_.size() <= end, "more kept text than was written");
            self.keptFrom_ = end - self.text_.size();
        } else {
            const std::string_view text = self.text_;
            s.text(text.substr(text.size() - std::min(text.size(), self.saved_)), self.saved_);
        }
    }

  private:
    std::size_t kept_;
    std::size_t saved_;
    std::string text_;
    std::uint64_t keptFrom_ = 0;
};

} // namespace panelsim
