/*
 * Reads the answers about T3 connections, leaving status and error handling to the shared reader
 * except for removals, which have no record to decode.
 */
#include "view/model/handoff/connections/connection_answer.hpp"

#include "view/model/handoff/answer.hpp"

namespace varnel_desktop::view::model::handoff::connections {

std::expected<std::vector<Connection>, std::string> list_answer(const api::Outcome<api::Response>& outcome) {
    return read_answer(outcome, records::read_t3_connections);
}

std::expected<Targets, std::string> targets_answer(const api::Outcome<api::Response>& outcome) {
    return read_answer(outcome, records::read_handoff_targets);
}

std::expected<std::optional<Connection>, std::string>
change_answer(ConnectionAction action, const api::Outcome<api::Response>& outcome) {
    if (action != ConnectionAction::Remove) {
        return read_answer(outcome, records::read_t3_connection);
    }
    // A removal repeats the shared checks without a reader, so a 2xx answer with an empty body
    // succeeds.
    if (!outcome) {
        return std::unexpected(outcome.error().text);
    }
    if (outcome->status < 200 || outcome->status > 299) {
        return std::unexpected(refusal_text(outcome->status, outcome->body));
    }
    // This is a success that carries no connection, not a failure.
    return std::nullopt;
}

} // namespace varnel_desktop::view::model::handoff::connections
