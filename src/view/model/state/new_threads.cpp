/*
 * Turns a server answer about where captures go into an agent name and an answering flag, which
 * line() words as one sentence; a failed parse is handed on with the reader's own error, while
 * "none" gives an empty value and counts as success.
 */
#include "view/model/state/new_threads.hpp"

#include "api/agent_settings.hpp"
#include "api/server_status.hpp"

#include <fmt/format.h>
#include <vector>

namespace varnel_desktop::view::model::state {

std::string NewThreads::line() const {
    if (!agent) {
        return "No agent connected yet. Captures are saved until one is.";
    }
    if (answering) {
        return fmt::format("Captures go to {}.", *agent);
    }
    return fmt::format("Captures go to {}, which isn't answering right now.", *agent);
}

std::expected<NewThreads, std::string> read_new_threads(std::string_view body) {
    const auto settings = api::read_agent_settings(body);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    const std::string& chosen = settings->selection.agent;
    if (chosen == "none") {
        return NewThreads{};
    }
    for (const api::AgentChoice& agent : settings->agents) {
        if (agent.id == chosen) {
            return NewThreads{agent.name, agent.available};
        }
    }
    // A chosen id that the list lacks still shows, as the raw id and not answering: "x" among
    // agents "a" and "b" gives "x", false.
    return NewThreads{chosen, false};
}

std::expected<NewThreads, std::string> read_destination(std::string_view body) {
    const auto rows = api::read_destinations(body);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    // Emptiness is tested first, because front() on an empty list is undefined.
    if (rows->empty() || rows->front().id == "none") {
        return NewThreads{};
    }
    return NewThreads{rows->front().name, rows->front().reachable};
}

} // namespace varnel_desktop::view::model::state
