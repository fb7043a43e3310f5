#pragma once
// The target the drawer starts with. A saved launch fixes it to its project's connection (none when that
// project names none); otherwise a remembered clipboard export, a remembered listed connection, the listed
// connection of the preselected project, or the only listed connection, in this order.

#include "records/t3_connection_records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::handoff::connections {

struct TargetHints {
    bool fixed = false; // a saved launch exists
    std::optional<std::string> recent_target{};
    std::optional<std::string> project_connection{};
};

[[nodiscard]] std::optional<std::string> initial_target(const TargetHints& hints,
                                                        const std::vector<records::T3Connection>& listed);

} // namespace varnel_desktop::view::model::handoff::connections
