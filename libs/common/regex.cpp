/*
 * Compiles patterns with PCRE2 and searches text with them. Regex::compile builds the code and its
 * match context once and shares them in a Code that find only reads, while each find makes its own
 * match data. A Match keeps the groups as offsets and cuts their text from the subject on request.
 */
#include "common/regex.hpp"

// Must stand before the include of pcre2.h, which uses it to map the unsuffixed names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>
#include <stdexcept>

namespace varnel::regex {
namespace {

// Enough for any search of the texts we scan (replies of many kilobytes), far too little for a runaway
// backtracking search to take more than a moment.
constexpr std::uint32_t match_limit = 10'000'000;

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) {
        return fmt::format("regular expression error {}", code);
    }
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

} // namespace

struct Regex::Code {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context;
};

Match::Match(std::string_view subject, std::vector<std::optional<Span>> groups)
    : subject_(subject), groups_(std::move(groups)) {}

// Nullopt for an index past the last group and for a group that took no part: when "(a)|(b)"
// matches "b", group 1 has no value and group 2 is "b". A group that matched empty text gives an
// empty view.
std::optional<std::string_view> Match::group(std::size_t index) const {
    if (index >= groups_.size() || !groups_[index]) {
        return std::nullopt;
    }
    const Span span = *groups_[index];
    return subject_.substr(span.begin, span.end - span.begin);
}

Regex::Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
    const std::unique_ptr<pcre2_compile_context, CompileContextDeleter> compile_context(
        pcre2_compile_context_create(nullptr));
    if (!compile_context) {
        return std::unexpected("regular expression: out of memory");
    }
    // Overrides the default the library was built with, so the dot excludes the line feed alone.
    pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // With these options "$" matches only at the very end, not before a final newline, and a
    // subject with invalid UTF-8 is searched rather than refused.
    std::unique_ptr<pcre2_code, CodeDeleter> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &error, &offset,
                      compile_context.get()));
    if (!code) {
        return std::unexpected(fmt::format("regular expression at offset {}: {}", offset, error_text(error)));
    }
    // Without JIT support the interpreter runs the same expression, only slower.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(pcre2_match_context_create(nullptr));
    if (!context) {
        return std::unexpected("regular expression: out of memory");
    }
    pcre2_set_match_limit(context.get(), match_limit);
    return Regex(std::make_shared<const Code>(Code{std::move(code), std::move(context)}));
}

// Meant for patterns fixed in the code, where a bad one is a programming error and throws.
Regex Regex::constant(std::string_view pattern) {
    auto compiled = compile(pattern);
    if (!compiled) {
        throw std::logic_error("valid regex: " + compiled.error());
    }
    return std::move(*compiled);
}

// The whole subject is passed along with the start offset, so lookbehind and "^" still see the
// text before it. An offset equal to the size is allowed, since a pattern may match empty text at
// the end.
std::optional<Match> Regex::find(std::string_view subject, std::size_t from) const {
    if (from > subject.size()) {
        return std::nullopt;
    }
    const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code_->code.get(), nullptr));
    if (!data) {
        return std::nullopt;
    }
    const auto run = [&](std::uint32_t options) {
        return pcre2_match(code_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                           from, options, data.get(), code_->context.get());
    };
    int result = run(0);
    if (result == PCRE2_ERROR_JIT_STACKLIMIT) {
        // The interpreter keeps its backtracking state on the heap, so a long subject that exhausts the JIT's
        // small stack still gets its answer.
        result = run(PCRE2_NO_JIT);
    }
    // No match and a search stopped by the match limit both end here, so a caller can't tell them
    // apart.
    if (result < 0) {
        return std::nullopt;
    }
    const std::uint32_t count = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::vector<std::optional<Span>> groups;
    groups.reserve(count);
    // Offsets come in pairs, pair 0 being the whole match: group 2 uses slots 4 and 5. Unset
    // groups are stored too, so that later ones keep their numbers.
    for (std::uint32_t i = 0; i < count; ++i) {
        const PCRE2_SIZE begin = ovector[2 * i];
        if (begin == PCRE2_UNSET) {
            groups.emplace_back();
        } else {
            groups.push_back(Span{begin, ovector[2 * i + 1]});
        }
    }
    return Match(subject, std::move(groups));
}

} // namespace varnel::regex
