/*
 * Tries the hints in a fixed order and returns the first usable target id, or none when no rule
 * settles on one.
 */
#include "view/model/handoff/connections/initial_target.hpp"

#include "view/model/handoff/connections/connections.hpp"

#include <algorithm>

namespace varnel_desktop::view::model::handoff::connections {
namespace {

// An absent id counts as not listed, so callers pass an optional hint straight in and fall through
// to the next rule.
bool listed_id(const std::vector<records::T3Connection>& listed, const std::optional<std::string>& id) {
    return id && std::ranges::any_of(listed, [&](const records::T3Connection& c) { return c.id == *id; });
}

} // namespace

std::optional<std::string> initial_target(const TargetHints& hints,
                                          const std::vector<records::T3Connection>& listed) {
    // Not checked against the list, so a fixed target keeps its id even when that connection is no
    // longer there.
    if (hints.fixed) {
        return hints.project_connection;
    }
    if (hints.recent_target == copy_markdown_target) {
        return std::string(copy_markdown_target);
    }
    if (listed_id(listed, hints.recent_target)) {
        return hints.recent_target;
    }
    if (listed_id(listed, hints.project_connection)) {
        return hints.project_connection;
    }
    if (listed.size() == 1) {
        return listed.front().id;
    }
    return std::nullopt;
}

} // namespace varnel_desktop::view::model::handoff::connections
