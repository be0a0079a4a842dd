// A regular expression that front ends wait for in the console's text or a port's traffic (the
// debugger's `monitor expect`): the syntax of Perl's and Python's, over text that may hold any
// bytes (a byte that is no UTF-8 matches nothing but a byte class). Matching is bounded, so a
// pattern that backtracks without end is refused rather than hanging the run.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace panelsim {

class TextPattern {
  public:
    // Throws InputError naming what is wrong with the pattern (and where).
    explicit TextPattern(std::string_view pattern);
    ~TextPattern();
    TextPattern(TextPattern&&) noexcept;
    TextPattern& operator=(TextPattern&&) noexcept;

    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
        // The groups in order; nullopt for one that took no part.
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
    };
    // The first match in the text, if any. Throws InputError when finding out would take
    // more than the bound's work (a pattern that backtracks too much).
    std::optional<Match> search(std::string_view text) const;

    const std::string& source() const { return source_; }

  private:
    struct Compiled;
    std::string source_;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace panelsim
