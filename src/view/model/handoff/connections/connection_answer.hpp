#pragma once
// How the manager reads the local server's answers, by the drawer's rules: a 2xx status gives the record (or
// the reader's failure), any other the `error` sentence of its JSON body or "Varnel returned HTTP {code}
// {reason}", and a request without an answer the client's own text.

#include "api/client.hpp"
#include "view/model/handoff/connections/connections.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::handoff::connections {

// The list and the targets answer of one load.
struct Listing {
    std::vector<Connection> connections;
    Targets targets;
};

[[nodiscard]] std::expected<std::vector<Connection>, std::string>
list_answer(const api::Outcome<api::Response>& outcome);
[[nodiscard]] std::expected<Targets, std::string> targets_answer(const api::Outcome<api::Response>& outcome);

// The connection a change gave back; none for a removal, whose body is not read.
[[nodiscard]] std::expected<std::optional<Connection>, std::string>
change_answer(ConnectionAction action, const api::Outcome<api::Response>& outcome);

// The targets are asked for only once the list came; `targets` is not called otherwise.
template <class Fetch>
[[nodiscard]] std::expected<Listing, std::string> listing_answer(const api::Outcome<api::Response>& list,
                                                                 Fetch targets) {
    auto connections = list_answer(list);
    if (!connections) {
        return std::unexpected(std::move(connections.error()));
    }
    auto read = targets_answer(targets());
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return Listing{.connections = std::move(*connections), .targets = std::move(*read)};
}

} // namespace varnel_desktop::view::model::handoff::connections
