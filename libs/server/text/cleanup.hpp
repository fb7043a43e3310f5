#pragma once
// Transcript clean-up: the clean-up helper program removes disfluencies, and a strict mechanical test decides
// whether its answer did nothing but that. Anything else (a rewording, a correction, a dropped negation, too
// many deletions) is thrown away and the transcript stays as it was.

#include "server/worker_interfaces.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::text::cleanup {

// Transcripts longer than this (in characters) are not sent to the helper.
inline constexpr std::size_t max_transcript_chars = 4000;

// The clean-up service. It never fails: it yields an accepted cleaned text or nothing.
class Cleanup final : public traits::Cleaner {
public:
    // `helper` is empty when no clean-up helper is configured; `limit` bounds one run of it.
    explicit Cleanup(std::filesystem::path helper,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

    [[nodiscard]] traits::Awaitable<traits::Outcome<std::optional<std::string>>>
    clean(std::string transcript) override;

private:
    std::filesystem::path helper_;
    std::chrono::milliseconds limit_;
};

// Whether `cleaned` only deletes filler sounds, stutters, doubled phrases and abandoned false starts from
// `transcript`, and not too many words of it.
bool accept_cleaned(std::string_view transcript, std::string_view cleaned);

// The words of a text as the acceptance test compares them: split at white space, edge punctuation removed,
// lower-cased, curly apostrophes made straight.
std::vector<std::string> words(std::string_view text);

// The word without the punctuation at its ends; a full stop before a digit stays (".5").
std::string_view strip_edge_punctuation(std::string_view word);

} // namespace varnel_server::text::cleanup
