#pragma once
// Activity step rows: the mark of a step, the offset of a kept step from the moment its turn was sent, the
// row's id, and which finished turns have their kept steps fetched.
//
// Usage:
//     const Mark mark = thread::mark(step);
//     const auto at = thread::offset(capture.dispatched_at, kept.at);          // "+2m 5s"
//     for (const auto& id : thread::to_fetch(open, kept, feed_connected, steps_open)) { … start a fetch … }

#include "api/server_records.hpp"
#include "view/model/look/mark.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::model::thread {

// "+5s", "+2m 5s", "+1h 2m"; none without a start time or when either time is not RFC 3339.
std::optional<std::string> offset(const std::optional<std::string>& start, std::string_view at);

look::Mark mark(const api::ActivityStep& step);

// "step-{prefix}-{index}".
std::string row_id(std::string_view prefix, std::size_t index);
// The id prefix of a capture's kept rows: "kept-{capture id}".
std::string kept_prefix(std::string_view capture_id);

// One finished turn's kept steps.
struct Kept {
    enum class State { Loading, Loaded, Failed };
    State state = State::Loading;
    // With Loaded: what the server returned.
    api::TurnActivity activity{};

    friend bool operator==(const Kept&, const Kept&) = default;
};
using KeptMap = std::map<std::string, Kept, std::less<>>;

// The open thread's captures (in order) whose kept steps are to be fetched now: sent to an agent, finished
// ("done", "failed" or "cancelled"), with their steps shown, and not yet in `kept`. Nothing while the feed
// is down.
std::vector<std::string> to_fetch(const api::Conversation& open, const KeptMap& kept, bool feed_connected,
                                  const std::function<bool(std::string_view capture_id)>& steps_open);

// The feed is back: failed fetches are tried again at the next render.
void reconnected(KeptMap& kept);

} // namespace varnel_desktop::view::model::thread
