/*
 * Turns a captured backtrace into a short list of reduced symbols. frames() splits the text into
 * lines, keeps what follows the number on each numbered line, finds where the machinery ends and
 * hands the rest one by one to frame(). There a symbol is trimmed, loses its hash, is filtered
 * character by character and then word by word, and is shortened last. Until it reaches those
 * filters a frame is only a view into the caller's text; the results own their bytes.
 */
#include "redaction/frames.hpp"

#include "redaction/ascii.hpp"
#include "redaction/collapse.hpp"
#include "redaction/ellipsis.hpp"
#include "redaction/unicode.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace varnel_redaction {

namespace {

constexpr std::size_t frame_limit = 200;
// Counted in numbered frames from the top, not in lines. A machinery name in the 25th frame or
// deeper is ignored, so it cannot discard the frames above it.
constexpr std::size_t machinery_window = 24;
constexpr std::size_t most_frames = 64;
constexpr std::string_view hash_mark = "::h";
constexpr std::size_t hash_digits = 16;

constexpr std::string_view symbol_characters = "_:<>{}()&*,[]' .-+#";
constexpr std::string_view structural_characters = ":<>{}()[]&*,+";

// The words of C++ symbol names that stand alone between spaces ("unsigned long", "f() const").
constexpr std::array<std::string_view, 8> keywords = {
    "const", "volatile", "unsigned", "signed", "long", "short", "char", "operator",
};

// What runs between a failure and the crash hook: taking the backtrace, throwing and terminating, unwinding
// and catching, the call shims of a std::function and of a thread's start, and the hook itself.
constexpr std::array<std::string_view, 21> machinery_prefixes = {
    "boost::stacktrace::",
    "backtrace",
    "_Unwind_Backtrace",
    "__cxa_throw",
    "__cxa_rethrow",
    "__cxa_begin_catch",
    "std::__throw_",
    "std::terminate",
    "std::rethrow_exception",
    "__cxxabiv1::",
    "__gnu_cxx::__verbose_terminate_handler",
    "_Unwind_RaiseException",
    "_Unwind_Resume",
    "__gxx_personality_v0",
    "std::_Function_handler<",
    "std::function<",
    "std::__invoke",
    "std::thread::_State_impl<",
    "std::thread::_Invoker<",
    "std::__future_base::",
    "varnel_desktop::diagnostics::install_at",
};
constexpr std::string_view own_hook = "diagnostics::install_at";

// Only a last "::h" followed by exactly 16 hex digits up to the end is cut:
// "app::run::h0123456789abcdef" gives "app::run", while "app::run::hello" stays as it is.
std::string_view without_hash(std::string_view text) {
    const auto mark = text.rfind(hash_mark);
    if (mark == std::string_view::npos) {
        return text;
    }
    const std::string_view digits = text.substr(mark + hash_mark.size());
    if (digits.size() != hash_digits || !std::all_of(digits.begin(), digits.end(), ascii::is_hex)) {
        return text;
    }
    return text.substr(0, mark);
}

std::string symbol_characters_only(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const char byte = text[pos];
        // This moves `pos` past the whole character, so a character of several bytes adds at most
        // one mark, and dropped neighbours share it: "a/é/b" becomes "a…b".
        const char32_t c = unicode::next(text, pos);
        if (c < 0x80 && (ascii::is_alnum(byte) || symbol_characters.find(byte) != std::string_view::npos)) {
            out.push_back(byte);
        } else {
            elide(out);
        }
    }
    return out;
}

bool is_kept_word(std::string_view word) {
    return std::find(keywords.begin(), keywords.end(), word) != keywords.end() ||
           word.find_first_of(structural_characters) != std::string_view::npos;
}

std::string structural_words(const std::string& text) {
    // A symbol without spaces is kept whole, so a plain "main" survives although it is no keyword
    // and has no structural character.
    if (text.find(' ') == std::string::npos) {
        return text;
    }
    std::string out;
    std::string_view rest = text;
    // Each word is judged alone and runs of spaces shrink to one: "std::vector<int> foo bar()"
    // becomes "std::vector<int> … bar()".
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (word.empty()) {
            continue;
        }
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.append(is_kept_word(word) ? word : ellipsis);
    }
    return out;
}

// The frame of one backtrace line, "<digits>: <frame>" after leading white space (frame() trims the frame's
// end itself); none for another line.
std::optional<std::string_view> frame_of_line(std::string_view line) {
    line = unicode::trim(line);
    // The space matters: the "::" inside a symbol and the "file.cpp:10:5" of a source position do
    // not match. A line holding only "3: " has been trimmed to "3:" and is ignored too.
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view number = line.substr(0, colon);
    if (!std::all_of(number.begin(), number.end(), ascii::is_digit)) {
        return std::nullopt;
    }
    return line.substr(colon + 2);
}

bool is_machinery(std::string_view text) {
    // Leading '<' characters are skipped so that a name wrapped in them still matches a prefix.
    // For a text of nothing but '<' the search gives npos, which std::min turns into the text's
    // size, so substr yields an empty name instead of throwing.
    const std::string_view name = text.substr(std::min(text.find_first_not_of('<'), text.size()));
    return std::any_of(machinery_prefixes.begin(), machinery_prefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); }) ||
           text.find(own_hook) != std::string_view::npos;
}

std::vector<std::string_view> backtrace_frames(std::string_view backtrace) {
    std::vector<std::string_view> found;
    while (!backtrace.empty()) {
        const auto end = backtrace.find('\n');
        std::string_view line = backtrace.substr(0, end);
        backtrace = end == std::string_view::npos ? std::string_view() : backtrace.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (const auto text = frame_of_line(line)) {
            found.push_back(*text);
        }
    }
    return found;
}

} // namespace

std::string frame(std::string_view text) {
    // Trimming comes first because a trailing space would make the hash 17 characters long and
    // keep it.
    const std::string rebuilt = symbol_characters_only(without_hash(unicode::trim(text)));
    return collapse(structural_words(rebuilt), frame_limit);
}

std::vector<std::string> frames(std::string_view backtrace) {
    const auto all = backtrace_frames(backtrace);
    std::size_t first = 0;
    // Searches backwards so that the deepest machinery frame in the window decides: with matches
    // at indexes 3 and 7, `i` stops at 8 and the output starts at index 8. Without a match `first`
    // stays 0 and nothing is skipped.
    for (std::size_t i = std::min(all.size(), machinery_window); i > 0; --i) {
        if (is_machinery(all[i - 1])) {
            first = i;
            break;
        }
    }
    std::vector<std::string> shown;
    // The limit counts frames that were kept, so empty ones use up none of the 64 places.
    for (std::size_t i = first; i < all.size() && shown.size() < most_frames; ++i) {
        if (auto text = frame(all[i]); !text.empty()) {
            shown.push_back(std::move(text));
        }
    }
    return shown;
}

} // namespace varnel_redaction
