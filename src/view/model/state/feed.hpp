#pragma once
// What each event of the server's feed does to the root view's state: the thread list kept newest first,
// the selection kept on a thread the user can see, the live activity, the read state and the connection
// status. A thread that leaves the list it is shown in is held back for 280 ms first, so its row
// can be drawn leaving; the moment is handed in, and `expire` applies what is due.
//
// Usage:
//     const state::Applied applied = state::apply(state, event, now);
//     for (const auto& marking : applied.unread) { … mark_read(marking, false) … }
//     if (const auto due = state::next_leave(state)) { … call state::expire(state, clock()) at *due … }

#include "api/event_stream.hpp"
#include "view/model/state/varnel.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace varnel_desktop::view::model::state {

inline constexpr std::chrono::milliseconds leave_delay{280};

// What applying an event asks of the view besides drawing it again.
struct Applied {
    // The earlier version's reading history to send, read = false, one request each.
    std::vector<sidebar::Marking> unread;
};

Applied apply(Varnel& state, const api::Event& event, Instant now);
void upsert(Varnel& state, const api::Capture& capture);
void conversation_changed(Varnel& state, const api::ConversationChange& change, Instant now);
void apply_change(Varnel& state, const api::ConversationChange& change);
void reselect(Varnel& state);
// The thread's drawer goes with it (nothing opens a drawer yet, so only the field is cleared).
void forget_handoff(Varnel& state, std::string_view thread_id);

// Applies every held-back change that is due at `now`, in the order they came; true when one was.
bool expire(Varnel& state, Instant now);
// When the next held-back change is due; none when none waits.
std::optional<Instant> next_leave(const Varnel& state);

// Newest first by `updatedAt`, compared byte by byte (a longer text first when one is a prefix of the other);
// stable.
void sort_threads(std::vector<api::Conversation>& threads);

} // namespace varnel_desktop::view::model::state
