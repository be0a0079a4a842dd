#include "sim/simulation/text_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <new>

#include "sim/base/input_error.h"

namespace panelsim {
namespace {

// Work and memory a single search may take: far beyond what a sane pattern needs on the
// megabytes of text kept, small enough that a backtracking one fails within a second.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;

std::string errorText(int code) {
    std::array<PCRE2_UCHAR, 256> text{};
    pcre2_get_error_message(code, text.data(), text.size());
    return reinterpret_cast<const char*>(text.data());
}

} // namespace

struct TextPattern::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Compiled() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

TextPattern::TextPattern(std::string_view pattern)
    : source_(pattern), compiled_(std::make_unique<Compiled>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (compiled_->code == nullptr) {
        throw InputError("the pattern " + std::string(pattern) + " does not compile at offset " +
                         std::to_string(offset) + ": " + errorText(error));
    }
    compiled_->context = pcre2_match_context_create(nullptr);
    if (compiled_->context == nullptr) {
        throw std::bad_alloc();
    }
    pcre2_set_match_limit(compiled_->context, kMatchLimit);
    pcre2_set_depth_limit(compiled_->context, kDepthLimit);
    pcre2_set_heap_limit(compiled_->context, kHeapLimitKiB);
}

TextPattern::~TextPattern() = default;
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;

std::optional<TextPattern::Match> TextPattern::search(std::string_view text) const {
    struct Data {
        pcre2_match_data* data;
        ~Data() { pcre2_match_data_free(data); }
    } data{pcre2_match_data_create_from_pattern(compiled_->code, nullptr)};
    if (data.data == nullptr) {
        throw std::bad_alloc();
    }
    const int found = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()),
                                  text.size(), 0, 0, data.data, compiled_->context);
    if (found == PCRE2_ERROR_NOMATCH) {
        return std::nullopt;
    }
    if (found < 0) {
        throw InputError("the pattern " + source_ + " takes too much work to match (" +
                         errorText(found) + ")");
    }
    const PCRE2_SIZE* at = pcre2_get_ovector_pointer(data.data);
    Match match{at[0], at[1], {}};
    const std::uint32_t pairs = pcre2_get_ovector_count(data.data);
    std::uint32_t groups = 0;
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    for (std::uint32_t g = 1; g <= groups; ++g) {
        if (g < pairs && at[2 * g] != PCRE2_UNSET) {
            match.groups.emplace_back(std::make_pair(at[2 * g], at[2 * g + 1]));
        } else {
            match.groups.emplace_back(std::nullopt);
        }
    }
    return match;
}

} // namespace panelsim
