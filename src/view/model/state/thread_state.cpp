/*
 * Changes the state at once for what the user does to threads, ahead of the server's answer. A
 * rename runs through three calls: start_rename records the thread, finish_rename shows the new
 * title and returns what to send, and rename_failed takes that same record to undo it. The
 * selection, the armed Delete, the new-thread flag and the setup flag are set together, because
 * sync clears some of them according to the others.
 */
#include "view/model/state/thread_state.hpp"

#include "common/text.hpp"
#include "view/model/state/feed.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::state {

void select(Varnel& state, std::string_view id) {
    if (state.confirm_delete != id) {
        state.confirm_delete.reset(); // leaving the thread disarms its Delete
    }
    state.selected = std::string(id);
    // Grows even when the thread was already selected, so a repeated click scrolls to the end
    // again.
    ++state.scroll_to_end;
}

void switch_archived(Varnel& state) {
    state.show_archived = !state.show_archived;
    state.confirm_delete.reset();
    state.composing_new = false;
    state.selected.reset();
    // Runs last, so that it finds the switch already flipped and no selection.
    state::reselect(state);
}

void arm_delete(Varnel& state, std::string_view id) {
    state.selected = std::string(id);
    state.confirm_delete = std::string(id);
}

void acted(Varnel& state) {
    state.confirm_delete.reset();
}

void failed(Varnel& state, std::string line) {
    state.error = std::move(line);
}

std::optional<std::string> start_rename(Varnel& state, std::string_view id) {
    const api::Conversation* thread = state.thread(id);
    if (thread == nullptr) {
        return std::nullopt;
    }
    std::string shown = thread::title(*thread);
    state.selected = std::string(id);
    state.confirm_delete.reset();
    state.rename = std::string(id);
    return shown;
}

std::optional<RenameSent> finish_rename(Varnel& state, bool commit, std::string_view typed) {
    if (!state.rename) {
        return std::nullopt;
    }
    const std::string id = std::move(*state.rename);
    // Moving the text out leaves the optional engaged, so it is reset explicitly; a second call
    // then finds no rename and sends nothing.
    state.rename.reset();
    api::Conversation* thread = state.thread(id);
    if (!commit || thread == nullptr) {
        return std::nullopt;
    }
    const std::string title(varnel::text::trim(typed));
    if (title == thread::title(*thread)) {
        return std::nullopt;
    }
    // The stored title is copied here, before the next step overwrites it. An empty title is still
    // sent, but the old one stays on show.
    RenameSent sent{id, title, thread->title};
    if (!title.empty()) {
        thread->title = title;
    }
    return sent;
}

void rename_failed(Varnel& state, const RenameSent& sent, std::string_view error) {
    // Only the title this rename put there goes back: a title the feed brought since is the server's.
    if (api::Conversation* thread = state.thread(sent.thread_id);
        thread != nullptr && !sent.title.empty() && thread->title == sent.title) {
        // After a rename from "A" to "B", a thread still titled "B" returns to "A", while a "C"
        // from the feed stays. An empty title was not put there, so it has nothing to undo.
        thread->title = sent.stored;
    }
    state.error = fmt::format("Couldn't rename the thread: {}", error);
}

void start_new_thread(Varnel& state) {
    state.settings_open = false;
    // The selection must go, since sync drops composing_new while a listed thread is open.
    state.selected.reset();
    state.composing_new = true;
    state.confirm_delete.reset();
    state.show_archived = false;
    ++state.new_threads;
}

void show_setup(Varnel& state) {
    state.settings_open = false;
    // Selection and composing_new are both cleared because sync closes the setup card while either
    // is set.
    state.selected.reset();
    state.composing_new = false;
    state.setup_open = true;
    state.setup_requested = true;
}

} // namespace varnel_desktop::view::model::state
