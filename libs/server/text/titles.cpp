/*
 * Makes a short thread title from the first message and, if there is one, the first reply.
 * `Titles::make` hands its data to the coroutine `make_title`, which asks the helper program if it
 * is present and shapes the answer with `clean_title`. With no helper, no answer, or an answer
 * that shapes to nothing, `heuristic_title` takes over. It peels greetings and request phrases off
 * the first sentence, joins the words that follow and sends them through the same `clean_title`;
 * the reply plays no part there.
 */
#include "server/text/titles.hpp"

#include "common/regex.hpp"
#include "common/text.hpp"
#include "server/text/cutting.hpp"
#include "server/text/helper.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace varnel_server::text::titles {
namespace {

using varnel::text::is_white_space;
using varnel::text::next_scalar;

// The first two limits cut the message and the reply separately, after trimming; the headings in
// the helper's input come on top.
constexpr std::size_t first_message_chars = 2000;
constexpr std::size_t first_reply_chars = 1500;
constexpr std::size_t heuristic_words = 6;
constexpr std::size_t title_words = 8;

const varnel::regex::Regex& title_label() {
    static const auto regex = varnel::regex::Regex::constant(R"(^(?i:title:)\s*)");
    return regex;
}

// The white space at the end is required, so a bare "hello" does not match and is not peeled away
// to nothing.
const varnel::regex::Regex& opening_word() {
    static const auto regex = varnel::regex::Regex::constant(R"(^([\p{L}']+)[,.!?]*\s+)");
    return regex;
}

const varnel::regex::Regex& leads() {
    static const auto regex = varnel::regex::Regex::constant(
        R"((?i)^(?:(?:can|could|would|will) you (?:please )?|i (?:want|need|would like|'d like) (?:you )?to |)"
        R"(i(?:'m| am) (?:wondering|thinking about) |(?:let's|lets) |remind me to ))");
    return regex;
}

// Entries must be lower case, because `peel_opening` lowers the word before looking it up.
constexpr std::array<std::string_view, 22> opening_fillers = {
    "um",     "uh",     "er",     "so",      "ok",       "hi",       "yo",    "erm",
    "hmm",    "hey",    "okay",   "well",    "like",     "just",     "hello", "right",
    "please", "hermes", "varnel", "alright", "actually", "basically"};

bool is_quote(char32_t c) {
    switch (c) {
    case U'"':
    case U'\'':
    case U'*':
    case U'`':
    case U'\u2018':
    case U'\u2019':
    case U'\u201C':
    case U'\u201D':
        return true;
    default:
        return false;
    }
}

bool is_trailing_mark(char32_t c) {
    return std::u32string_view(U",;:.!?-").find(c) != std::u32string_view::npos;
}

// The scalar value that ends at `end`, and where it starts.
char32_t last_scalar(std::string_view text, std::size_t end, std::size_t& start) {
    // `end` must be above zero. UTF-8 continuation bytes have the form 10xxxxxx, so for U+201D (E2
    // 80 9D) the loop steps back over two of them to E2.
    start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    std::size_t pos = start;
    return next_scalar(text, pos);
}

template <typename Drop> std::string_view trim_end_while(std::string_view text, Drop drop) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = 0;
        if (!drop(last_scalar(text, end, start))) {
            break;
        }
        end = start;
    }
    return text.substr(0, end);
}

template <typename Drop> std::string_view trim_start_while(std::string_view text, Drop drop) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        if (!drop(next_scalar(text, pos))) {
            break;
        }
        begin = pos;
    }
    return text.substr(begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    // npos means that no word is open, so a run of white space adds no empty words.
    std::size_t word_start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        if (is_white_space(next_scalar(text, pos))) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, at - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start));
    }
    return words;
}

// Empty pieces count towards `n` and still get their separating space.
std::string join_first(const std::vector<std::string_view>& words, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < words.size() && i < n; ++i) {
        if (i > 0) {
            out.push_back(' ');
        }
        out.append(words[i]);
    }
    return out;
}

// Drops one opening filler word (with the marks and white space behind it), or else one request lead-in.
bool peel_opening(std::string_view& text) {
    bool peeled = false;
    if (const auto match = opening_word().find(text)) {
        const std::string word = varnel::text::to_lower(*match->group(1));
        if (std::ranges::find(opening_fillers, word) != opening_fillers.end()) {
            text.remove_prefix(match->end());
            peeled = true;
        }
    }
    // Tried on what the filler left, so one call can drop both: "Hey, can you please check the
    // logs" becomes "check the logs".
    if (const auto match = leads().find(text)) {
        text.remove_prefix(match->end());
        peeled = true;
    }
    return peeled;
}

// Owns everything it uses, so it outlives the maker that started it.
[[nodiscard]] traits::Awaitable<traits::Outcome<std::string>> make_title(std::filesystem::path helper,
                                                                         std::chrono::milliseconds limit,
                                                                         std::string first,
                                                                         std::optional<std::string> reply) {
    // The name before `::` is looked up among namespaces and types, so the parameter `helper` does
    // not hide the namespace. `first` is passed on without a move because the heuristic may still
    // need it.
    if (helper::is_present(helper)) {
        if (const auto answer =
                co_await helper::answer(std::move(helper), helper_input(first, reply), limit)) {
            if (std::string title = clean_title(*answer); !title.empty()) {
                co_return title;
            }
        }
    }
    co_return heuristic_title(first);
}

} // namespace

Titles::Titles(std::filesystem::path helper, std::chrono::milliseconds limit)
    : helper_(std::move(helper)), limit_(limit) {}

traits::Awaitable<traits::Outcome<std::string>> Titles::make(std::string first_message,
                                                             std::optional<std::string> first_reply) {
    // This is a plain function, not a coroutine: the members are copied into the coroutine's
    // parameters during this call, not read when it resumes.
    return make_title(helper_, limit_, std::move(first_message), std::move(first_reply));
}

std::string helper_input(std::string_view first, std::optional<std::string_view> reply) {
    std::string input = "First message:\n";
    input.append(text::prefix(varnel::text::trim(first), first_message_chars));
    if (reply) {
        // A reply of nothing but white space is treated like a missing one, so no heading stands
        // without text.
        if (const std::string_view trimmed = varnel::text::trim(*reply); !trimmed.empty()) {
            input.append("\n\nFirst reply:\n");
            input.append(text::prefix(trimmed, first_reply_chars));
        }
    }
    return input;
}

std::string clean_title(std::string_view answer) {
    // Trimming comes before the cut at the first line break; otherwise an answer that starts with
    // a blank line would give an empty title.
    std::string_view title = varnel::text::trim(answer);
    if (const auto line_end = title.find('\n'); line_end != std::string_view::npos) {
        title = title.substr(0, line_end);
        if (title.ends_with('\r')) {
            title.remove_suffix(1);
        }
    }
    if (const auto label = title_label().find(title)) {
        title.remove_prefix(label->end());
    }
    // The label has to go first to expose the quotes: Title: "Fix the login." becomes Fix the
    // login. here, and the next step takes the full stop.
    title = trim_end_while(trim_start_while(title, is_quote), is_quote);
    title = trim_end_while(title, [](char32_t c) { return is_white_space(c) || is_trailing_mark(c); });
    std::string shaped = join_first(split_white_space(title), title_words);
    if (shaped.empty()) {
        return shaped;
    }
    // Finds the byte length of the first character, 2 for "é". The title is rebuilt rather than
    // overwritten, as the upper-case form may have a different length.
    std::size_t first_end = 0;
    next_scalar(shaped, first_end);
    return varnel::text::to_upper(std::string_view(shaped).substr(0, first_end)) + shaped.substr(first_end);
}

std::string heuristic_title(std::string_view first) {
    const std::string line = text::one_line(first);
    std::string_view sentence = text::first_sentence(line).value_or(line);
    // Ends because every successful peel removes at least one character.
    while (peel_opening(sentence)) {
    }
    std::vector<std::string_view> pieces;
    // For "fix bug" the starts are 0 and 4, then 8, which is past the size of 7. An empty sentence
    // gives one empty piece. The pieces are views, so `line` must live until they are joined.
    for (std::size_t start = 0; start <= sentence.size();) {
        const std::size_t space = std::min(sentence.find(' ', start), sentence.size());
        pieces.push_back(sentence.substr(start, space - start));
        start = space + 1;
    }
    return clean_title(join_first(pieces, heuristic_words));
}

} // namespace varnel_server::text::titles
