#pragma once
// Thread titles: asked of the title helper program when there is one, made from the first message by a fixed
// heuristic otherwise. Every title passes through `clean_title`, so all have one shape: one line, no label,
// no surrounding quotes, no trailing punctuation, at most eight words, the first letter capitalised.

#include "server/worker_interfaces.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::text::titles {

// The title maker. It never fails: every problem with the helper ends in the heuristic title.
class Titles final : public traits::TitleMaker {
public:
    // `helper` is empty when no title helper is configured; `limit` bounds one run of it.
    explicit Titles(std::filesystem::path helper, std::chrono::milliseconds limit = std::chrono::seconds(30));

    [[nodiscard]] traits::Awaitable<traits::Outcome<std::string>>
    make(std::string first_message, std::optional<std::string> first_reply) override;

private:
    std::filesystem::path helper_;
    std::chrono::milliseconds limit_;
};

// What the title helper reads: the first message and, when there is one, the first reply.
std::string helper_input(std::string_view first, std::optional<std::string_view> reply);

// The normal shape of a title, from a helper's answer or the heuristic's words.
std::string clean_title(std::string_view answer);

// A title from the first message alone: its first sentence without greetings, fillers and request lead-ins.
// Empty when the message holds nothing but white space, quotes and marks.
std::string heuristic_title(std::string_view first);

} // namespace varnel_server::text::titles
