/*
 * Answers questions about the root state by scanning the thread list and the live activity afresh
 * on each call, so no index or count has to be kept in step with them.
 */
#include "view/model/state/varnel.hpp"

#include <algorithm>

namespace varnel_desktop::view::model::state {

// Widths outside the limits go to the nearer one: 150 becomes 200 and 700 becomes 600.
float clamp_sidebar(float width) {
    return std::clamp(width, narrowest_sidebar, widest_sidebar);
}

const api::Conversation* Varnel::thread(std::string_view id) const {
    const auto found = std::ranges::find(threads, id, &api::Conversation::id);
    return found == threads.end() ? nullptr : &*found;
}

// The pointer refers into the threads vector, so adding, removing or sorting threads can leave it
// dangling or on another thread.
api::Conversation* Varnel::thread(std::string_view id) {
    const auto found = std::ranges::find(threads, id, &api::Conversation::id);
    return found == threads.end() ? nullptr : &*found;
}

const api::Conversation* Varnel::open_thread() const {
    // Null both when nothing is selected and when the selected id is no longer listed.
    return selected ? thread(*selected) : nullptr;
}

std::vector<const api::Conversation*> Varnel::visible() const {
    std::vector<const api::Conversation*> out;
    for (const auto& conversation : threads) {
        if (sidebar::visible(conversation, show_archived)) {
            out.push_back(&conversation);
        }
    }
    return out;
}

std::size_t Varnel::archived_count() const {
    return static_cast<std::size_t>(std::ranges::count(threads, true, &api::Conversation::archived));
}

bool Varnel::approval_pending(std::string_view thread_id) const {
    // Matches on the entry's conversation_id, not on the map's key, hence the scan over all
    // entries.
    return std::ranges::any_of(activity, [&](const auto& entry) {
        return entry.second.conversation_id == thread_id && entry.second.approval.has_value();
    });
}

Ids Varnel::approvals_pending() const {
    Ids out;
    for (const auto& [id, live] : activity) {
        if (live.approval) {
            // A thread with two waiting approvals appears once, as the result is a set.
            out.insert(live.conversation_id);
        }
    }
    return out;
}

} // namespace varnel_desktop::view::model::state
