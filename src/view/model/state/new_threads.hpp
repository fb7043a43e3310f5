#pragma once
// Where captures of new threads go, as the server's agent settings for new threads say (or, from a server
// whose agent is fixed, its destination): the agent chosen (none when the server's own choice found no agent
// that answers) and whether it answers now. The setup
// card's agent step reads only this of the settings.
//
// Usage:
//     auto to = state::read_new_threads(body);    // the body of GET /agent-settings
//     if (to) show(to->line());

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::view::model::state {

struct NewThreads {
    std::optional<std::string> agent; // its display name; none when no agent is connected
    bool answering = false;

    std::string line() const;

    friend bool operator==(const NewThreads&, const NewThreads&) = default;
};

// The settings record read strictly (a required key missing, a wrong type or a repeated key fails the whole
// answer, with the reader's own text); keys it does not know are skipped.
[[nodiscard]] std::expected<NewThreads, std::string> read_new_threads(std::string_view body);
// A server whose agent choice is fixed at its start answers only GET /destinations: the one destination it
// hands captures to ("none" when it hands them to no agent) and whether that answers.
[[nodiscard]] std::expected<NewThreads, std::string> read_destination(std::string_view body);

} // namespace varnel_desktop::view::model::state
