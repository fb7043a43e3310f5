#include "server/handoff/commands/command.hpp"

#include "server/handoff/commands/normal_form.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace varnel_server::handoff::commands {
namespace kind = command_kind;

namespace {

struct Phrase {
    std::string_view words;
    Command command;
};

// Compared with the whole normal form of a message; anything longer ("please hand off") is no command.
const std::array<Phrase, 21>& phrases() {
    static const std::array<Phrase, 21> table{{
        {"handoff", kind::Begin{}},
        {"hand off", kind::Begin{}},
        {"/handoff t3", kind::Begin{}},
        {"hand off to t3", kind::Begin{}},
        {"hand off to t3 code", kind::Begin{}},
        {"hand this off to t3", kind::Begin{}},
        {"hand this off to t3 code", kind::Begin{}},
        {"send this to t3 code", kind::Begin{}},
        {"start a t3 code thread", kind::Begin{}},
        {"start a thread in t3 code", kind::Begin{}},
        {"confirm t3 handoff", kind::Confirm{}},
        {"confirm the t3 handoff", kind::Confirm{}},
        {"cancel handoff", kind::Cancel{}},
        {"cancel t3 handoff", kind::Cancel{}},
        {"cancel the handoff", kind::Cancel{}},
        {"/handoff codex", kind::Unsupported{}},
        {"/handoff claude", kind::Unsupported{}},
        {"hand off to codex", kind::Unsupported{}},
        {"hand this off to codex", kind::Unsupported{}},
        {"hand off to claude code", kind::Unsupported{}},
        {"hand this off to claude code", kind::Unsupported{}},
    }};
    return table;
}

constexpr std::array<std::string_view, 2> target_prefixes{"use handoff target ", "choose handoff target "};
constexpr std::array<std::string_view, 3> project_prefixes{"use handoff project ", "use t3 project ",
                                                           "choose handoff project "};

// What follows the first of the prefixes the text begins with.
std::optional<std::string_view> after_prefix(std::string_view text,
                                             std::span<const std::string_view> prefixes) {
    for (const std::string_view prefix : prefixes) {
        if (text.starts_with(prefix)) {
            return text.substr(prefix.size());
        }
    }
    return std::nullopt;
}

std::optional<Command> read_words(std::string_view message) {
    if (auto request = start::parse(message)) {
        return kind::Start{std::move(*request)};
    }
    if (start::needs_clarification(message)) {
        return kind::Clarify{};
    }
    const std::string words = normalized(message);
    if (const auto name = after_prefix(words, target_prefixes); name && !name->empty()) {
        return kind::ChooseTarget{std::string(*name)};
    }
    if (const auto* phrase = std::ranges::find(phrases(), std::string_view(words), &Phrase::words);
        phrase != phrases().end()) {
        return phrase->command;
    }
    // The normal form has no white space at its ends, so a rest that is not empty is not blank.
    if (const auto choice = after_prefix(words, project_prefixes); choice && !choice->empty()) {
        return kind::ChooseProject{std::string(*choice)};
    }
    return std::nullopt;
}

// A confirmation or a choice asked as a question authorizes nothing.
bool asks_instead(const Command& command) {
    return std::holds_alternative<kind::Start>(command) ||
           std::holds_alternative<kind::ChooseTarget>(command) ||
           std::holds_alternative<kind::ChooseProject>(command) ||
           std::holds_alternative<kind::Confirm>(command);
}

} // namespace

std::optional<Command> command(std::string_view message) {
    auto read = read_words(message);
    // The normal form drops a trailing "?", so the question mark is looked for in the message as given.
    if (read && asks_instead(*read) && message.find('?') != std::string_view::npos) {
        return kind::Question{};
    }
    return read;
}

std::string_view command_text(const wire::Capture& capture) {
    if (capture.raw_transcript) {
        return *capture.raw_transcript;
    }
    if (capture.transcript) {
        return *capture.transcript;
    }
    return {};
}

} // namespace varnel_server::handoff::commands
