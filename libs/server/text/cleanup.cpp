/*
 * Sends a transcript to the helper program and lets its answer through only when accept_cleaned
 * can account for the words that are gone. words() first brings both texts to the same bare form.
 * The answer's words are then matched into the transcript's from the end backwards, and each run
 * left unmatched must consist of fillers, repeat its neighbour or be a false start. An absent
 * helper, an overlong transcript, a failed run and a refused answer all end in nullopt.
 */
#include "server/text/cleanup.hpp"

#include "common/text.hpp"
#include "server/text/helper.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace varnel_server::text::cleanup {
namespace {

using varnel::text::next_scalar;

constexpr std::array<std::string_view, 7> fillers = {"um", "uh", "umm", "uhh", "uhm", "erm", "hmm"};

// Words that carry meaning even where they look like filler: the abandoned part of a false start may not hold
// one, so "I don't, uh, I do like it" never loses its "don't".
constexpr std::array<std::string_view, 22> protected_words = {
    "like",    "so",      "mean",    "know",   "well",   "actually", "just",   "not",
    "no",      "never",   "nothing", "nobody", "none",   "nor",      "cannot", "without",
    "nowhere", "neither", "unless",  "except", "hardly", "barely"};

// The full stop is left out of this set because strip_edge_punctuation decides about it by its
// position.
bool is_edge(char32_t c) {
    return std::u32string_view(U",!?;:'\"\u201C\u201D()[]\u2026\u2013\u2014").find(c) !=
           std::u32string_view::npos;
}

// Expects a word as words() yields it: the comparison is exact, so "Um," would not match.
bool is_filler(std::string_view word) {
    return std::ranges::find(fillers, word) != fillers.end();
}

bool is_protected(std::string_view word) {
    return std::ranges::find(protected_words, word) != protected_words.end() ||
           (word.size() >= 3 && word.ends_with("n't"));
}

// Has to run before edge punctuation is stripped: is_edge holds the straight single quote but not
// the curly ones, and is_protected looks for "n't" with a straight one.
std::string straight_apostrophes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const char32_t c = next_scalar(text, pos);
        if (c == U'\u2018' || c == U'\u2019') {
            out.push_back('\'');
        } else {
            out.append(text.substr(at, pos - at));
        }
    }
    return out;
}

bool starts_with(const std::vector<std::string_view>& words, std::span<const std::string_view> part) {
    return words.size() >= part.size() && std::equal(part.begin(), part.end(), words.begin());
}

bool ends_with(const std::vector<std::string_view>& words, std::span<const std::string_view> part) {
    // The size check comes first, as words.end() - part.size() would otherwise point before the
    // start of the vector.
    return words.size() >= part.size() && std::equal(part.begin(), part.end(), words.end() - part.size());
}

// The unremoved non-filler words are a stutter or a doubled phrase whose one kept copy stands right beside
// them.
bool is_repetition(const std::vector<std::string_view>& removed, const std::vector<std::string_view>& before,
                   const std::vector<std::string_view>& after) {
    // Tries each unit length that divides the run, shortest first. For "i think i think" length 1
    // fails because "think" differs from "i"; length 2 gives the unit "i think", which must then
    // begin `after` or end `before`.
    for (std::size_t length = 1; length <= removed.size(); ++length) {
        if (removed.size() % length != 0) {
            continue;
        }
        const std::span<const std::string_view> unit(removed.data(), length);
        bool repeated = true;
        for (std::size_t i = length; i < removed.size() && repeated; ++i) {
            repeated = removed[i] == removed[i % length];
        }
        if (repeated && (starts_with(after, unit) || ends_with(before, unit))) {
            return true;
        }
    }
    return false;
}

// The speaker said something, hesitated, and restated it: the removed words begin as what follows begins, and
// what they say beyond the shared beginning carries no negation or other protected meaning.
bool is_false_start(const std::vector<std::string_view>& removed, bool has_filler,
                    const std::vector<std::string_view>& after) {
    // front() needs a non-empty `removed`, which accept_cleaned makes sure of before it calls.
    if (!has_filler || after.empty() || removed.front() != after.front()) {
        return false;
    }
    // For "i want uh i need" answered by "i need", `removed` is "i want" and `after` is "i need".
    // One word is shared, so only "want" is tested; it is not protected and the deletion passes.
    std::size_t shared = 0;
    while (shared < removed.size() && shared < after.size() && removed[shared] == after[shared]) {
        ++shared;
    }
    return std::none_of(removed.begin() + static_cast<std::ptrdiff_t>(shared), removed.end(), is_protected);
}

// Owns everything it uses, so it outlives the service that started it.
[[nodiscard]] traits::Awaitable<traits::Outcome<std::optional<std::string>>>
clean_transcript(std::filesystem::path helper, std::chrono::milliseconds limit, std::string transcript) {
    if (!helper::is_present(helper) || varnel::text::scalar_count(transcript) > max_transcript_chars) {
        co_return std::nullopt;
    }
    // The transcript is copied into the call, not moved, since accept_cleaned still compares the
    // answer with it below.
    const auto answer = co_await helper::answer(std::move(helper), transcript, limit);
    if (!answer) {
        co_return std::nullopt;
    }
    const std::string_view cleaned = varnel::text::trim(*answer);
    if (!accept_cleaned(transcript, cleaned)) {
        co_return std::nullopt;
    }
    // The accepted text keeps the helper's own punctuation and letter case, as the test compares
    // bare words only.
    co_return std::string(cleaned);
}

} // namespace

Cleanup::Cleanup(std::filesystem::path helper, std::chrono::milliseconds limit)
    : helper_(std::move(helper)), limit_(limit) {}

traits::Awaitable<traits::Outcome<std::optional<std::string>>> Cleanup::clean(std::string transcript) {
    // Not a coroutine itself: a coroutine member would read helper_ and limit_ through `this`
    // after it was suspended, while here both are copied before anything runs.
    return clean_transcript(helper_, limit_, std::move(transcript));
}

std::string_view strip_edge_punctuation(std::string_view word) {
    std::size_t begin = 0;
    while (begin < word.size()) {
        std::size_t pos = begin;
        const char32_t c = next_scalar(word, pos);
        // Looks at the byte after the character, so "..5" loses its first dot and keeps ".5".
        const bool digit_follows = pos < word.size() && word[pos] >= '0' && word[pos] <= '9';
        if (!is_edge(c) && !(c == U'.' && !digit_follows)) {
            break;
        }
        begin = pos;
    }
    std::size_t end = word.size();
    while (end > begin) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last
        // character; a three-byte ellipsis takes two such steps. At this end a full stop goes
        // whatever stands beside it: "3.5." becomes "3.5".
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t pos = start;
        const char32_t c = next_scalar(word, pos);
        if (!is_edge(c) && c != U'.') {
            break;
        }
        end = start;
    }
    return word.substr(begin, end - begin);
}

std::vector<std::string> words(std::string_view text) {
    const std::string straight = straight_apostrophes(text);
    std::vector<std::string> out;
    const std::string_view all(straight);
    std::size_t word_start = std::string_view::npos;
    const auto take = [&](std::size_t end) {
        // A piece of punctuation alone, such as a free-standing dash, comes out empty and does not
        // count as a word.
        if (const auto word = strip_edge_punctuation(all.substr(word_start, end - word_start));
            !word.empty()) {
            out.push_back(varnel::text::to_lower(word));
        }
        word_start = std::string_view::npos;
    };
    for (std::size_t pos = 0; pos < all.size();) {
        const std::size_t at = pos;
        if (varnel::text::is_white_space(next_scalar(all, pos))) {
            if (word_start != std::string_view::npos) {
                take(at);
            }
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    // The last word may have no white space after it that would have closed it in the loop.
    if (word_start != std::string_view::npos) {
        take(all.size());
    }
    return out;
}

bool accept_cleaned(std::string_view transcript, std::string_view cleaned) {
    const std::vector<std::string> original = words(transcript);
    const std::vector<std::string> kept_words = words(cleaned);
    const std::size_t n = original.size();
    // An answer that removed nothing, or only changed punctuation or letter case, is no clean-up.
    if (kept_words.empty() || kept_words.size() >= n) {
        return false;
    }

    // Each word of the answer is the nearest equal word before the one matched after it.
    std::vector<bool> kept(n, false);
    // Searching from the right keeps the later copy: for "i i want" and "i want" it keeps indices
    // 1 and 2 and leaves 0 unmatched, so an abandoned start lies before its restatement. Reaching
    // 0 means the answer added, changed or reordered a word.
    std::size_t bound = n;
    for (auto word = kept_words.rbegin(); word != kept_words.rend(); ++word) {
        std::size_t at = bound;
        while (at > 0 && original[at - 1] != *word) {
            --at;
        }
        if (at == 0) {
            return false;
        }
        bound = at - 1;
        kept[bound] = true;
    }

    const auto kept_non_fillers = [&](std::size_t from, std::size_t to) {
        std::vector<std::string_view> out;
        for (std::size_t i = from; i < to; ++i) {
            // Only surviving words can serve as the kept copy, so two removed runs cannot justify
            // each other. Kept fillers are skipped, so one standing between the copies does not
            // hide the repetition.
            if (kept[i] && !is_filler(original[i])) {
                out.push_back(original[i]);
            }
        }
        return out;
    };

    std::size_t removed_words = 0;
    for (std::size_t start = 0; start < n;) {
        if (kept[start]) {
            ++start;
            continue;
        }
        // The run reaches to the next kept word or the end. Its fillers only set the flag, so "i
        // uh i uh" is tested as "i i".
        std::size_t end = start;
        std::vector<std::string_view> removed;
        bool has_filler = false;
        for (; end < n && !kept[end]; ++end) {
            if (is_filler(original[end])) {
                has_filler = true;
            } else {
                removed.push_back(original[end]);
            }
        }
        // A run of fillers alone passes untested and does not count towards the limit below.
        if (!removed.empty()) {
            const auto before = kept_non_fillers(0, start);
            const auto after = kept_non_fillers(end, n);
            if (!is_repetition(removed, before, after) && !is_false_start(removed, has_filler, after)) {
                return false;
            }
            removed_words += removed.size();
        }
        start = end;
    }
    // The floor of 4 lets short transcripts lose a phrase: n = 12 allows max(3, 4) = 4 non-filler
    // words, n = 40 allows 10.
    return removed_words <= std::max<std::size_t>(n / 4, 4);
}

} // namespace varnel_server::text::cleanup
