#pragma once
// What the replies thread asks the local server besides the feed, each after the identity proof, each
// giving none when anything fails (nothing is logged: the note goes out without what was not found).

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::agent::replies {

// The title of the thread among those active in the last 24 hours, archived or not
// (GET /conversations?hours=24&archived=all, within 5 s). An empty title counts as found.
[[nodiscard]] std::optional<std::string> thread_title(std::string_view base, std::string_view thread_id);

// The agent a capture went to (GET /captures/{id}).
[[nodiscard]] std::optional<std::string> destination(std::string_view base, std::string_view capture_id);

// The titles of a thread list: the title of the first thread with this id. Each element needs its `id` and
// `title` texts; other keys are skipped, and a key given twice makes the list unreadable.
[[nodiscard]] std::optional<std::string> title_in(std::string_view list, std::string_view thread_id);

} // namespace varnel_desktop::agent::replies
