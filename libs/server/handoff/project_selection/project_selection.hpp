#pragma once
// Which project a thread is about, from what was said in it: a project counts as named when its whole folder
// path was said (strict), or else its name or its folder's own name (loose); and the two small rules the
// launch and the thread commands share about which projects a target offers. Pure functions of their
// arguments.
//
//     const Project* pick = suggest_project(thread, projects);   // none when the thread names none or two

#include "server/handoff/records.hpp"
#include "server/wire.hpp"

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::handoff::project_selection {

// Names too common to tell one project from another by name or folder name alone.
inline constexpr std::array<std::string_view, 13> generic_words{
    "app",   "web",    "code",   "test",    "main",    "home",     "work",
    "other", "server", "client", "project", "desktop", "workspace"};

// The target id that owns the projects listed without a connection.
inline constexpr std::string_view legacy_target = "legacy";

// Whether `needle` stands in `text` as a whole word: not glued to a letter or digit, "-", "_", and not the
// tail of a path or file name ("src/foo", "my.foo") nor the head of a file name ("foo.js"). A full stop that
// ends a sentence, and a "/" after it, still leave it whole. Both are compared byte for byte, so callers
// lower-case them alike; an empty needle is never found.
bool mentions(std::string_view text, std::string_view needle);

// The projects the lower-cased text names, in list order.
std::vector<const Project*> suggest(std::span<const Project> projects, std::string_view text, bool strict);

// The one project the thread names: the only one listed, else the first of four passes (what was said,
// strictly then loosely, then the thread's title, strictly then loosely) that names exactly one. A pass that
// names several ends the search with none.
const Project* suggest_project(const wire::Conversation& thread, std::span<const Project> projects);

// For each connection among the projects, by ascending id, the id of the project `suggest_project` picks
// from that connection's projects; connections without a pick and projects without a connection are left out.
std::map<std::string, std::string> suggest_projects_by_target(const wire::Conversation& thread,
                                                              std::span<const Project> projects);

// The projects offered by the target: those its id names as their connection, and for "legacy" those of no
// connection; none without a target.
std::vector<Project> projects_of_target(std::span<const Project> projects,
                                        const std::optional<std::string>& target_id);

// The first project whose id is exactly `id`.
const Project* project_by_id(std::span<const Project> projects, std::string_view id);

} // namespace varnel_server::handoff::project_selection
