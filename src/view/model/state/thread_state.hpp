#pragma once
// The local side of what the user does to threads: opening one, the archived switch, the two-click Delete,
// renaming in place, a new thread, the setup card on request, and the failure lines of the requests that
// go out. Each changes the state at once; the server's feed brings the rest.
//
// Usage:
//     state::arm_delete(state, id);                      // first click: "Delete for good?"
//     if (auto sent = state::finish_rename(state, true, typed)) { … PATCH sent->title, then on failure
//         state::rename_failed(state, *sent, error) … }

#include "view/model/state/varnel.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::view::model::state {

enum class Action { Archive, Restore, Delete };

// A click on a thread row (a rename in progress is committed by the caller first); another thread's armed
// Delete is disarmed.
void select(Varnel& state, std::string_view id);
// The sidebar's switch between the active and the archived threads.
void switch_archived(Varnel& state);
// The first click on Delete (or the row menu's "Delete…"): opens the thread with Delete armed.
void arm_delete(Varnel& state, std::string_view id);
// Any thread action closes the Delete confirmation.
void acted(Varnel& state);
// "Couldn't update the thread: {e}" and the like, shown above the composer.
void failed(Varnel& state, std::string line);

// A request the rename sends: the thread, the title it asks for, and the title the server had stored,
// which comes back when the request fails.
struct RenameSent {
    std::string thread_id;
    std::string title;
    std::string stored;

    friend bool operator==(const RenameSent&, const RenameSent&) = default;
};

// Starts renaming a listed thread: the text the field starts with (its shown title); none for an unknown id.
std::optional<std::string> start_rename(Varnel& state, std::string_view id);
// Ends the rename; with `commit`, the typed text (trimmed) is shown at once when not empty and sent unless
// it is the shown title. None when nothing is sent.
std::optional<RenameSent> finish_rename(Varnel& state, bool commit, std::string_view typed);
// The server refused the title: the stored one comes back (unless the thread changed since) and the
// failure is shown.
void rename_failed(Varnel& state, const RenameSent& sent, std::string_view error);

// File ▸ New Thread: the first message of a new thread is being written.
void start_new_thread(Varnel& state);
// Help ▸ Set Up Varnel…
void show_setup(Varnel& state);

} // namespace varnel_desktop::view::model::state
