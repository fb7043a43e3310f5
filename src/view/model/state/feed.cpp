/*
 * Applies the server's events to the shared state. apply picks the handler by event type: captures
 * go through upsert, and thread changes through conversation_changed. A change that takes a row
 * out of the shown list is held in pending_leaves, with its id in leaving, until expire applies
 * it; next_leave tells when expire is due. Handlers that can remove or hide the selected thread
 * end in reselect, which repairs the selection.
 */
#include "view/model/state/feed.hpp"

#include "common/overloaded.hpp"

#include <algorithm>

namespace varnel_desktop::view::model::state {

namespace {

// A capture that was discarded leaves its own thread, and that thread leaves the list once it has no
// captures left. Other threads are left alone, empty ones included: a thread can be empty for reasons of its
// own (a new thread whose first capture has not arrived).
void discard(Varnel& state, const api::Capture& capture) {
    const auto owner = std::ranges::find(state.threads, capture.conversation_id, &api::Conversation::id);
    if (owner == state.threads.end()) {
        return;
    }
    const auto removed =
        std::erase_if(owner->captures, [&](const api::Capture& c) { return c.id == capture.id; });
    // `owner` is erased last, as the erase invalidates it.
    if (removed > 0 && owner->captures.empty()) {
        state.threads.erase(owner);
    }
}

void scroll_if_open(Varnel& state, std::string_view thread_id) {
    if (state.selected == thread_id) {
        // A counter, so that two requests in a row are still two distinct changes.
        ++state.scroll_to_end;
    }
}

} // namespace

void sort_threads(std::vector<api::Conversation>& threads) {
    // Byte order of the texts; std::string compares that way, and a prefix sorts before the longer text,
    // so newest first is the reverse.
    std::ranges::stable_sort(threads, [](const api::Conversation& a, const api::Conversation& b) {
        // Threads with equal times keep their present order, as the sort is stable.
        return b.updated_at < a.updated_at;
    });
}

Applied apply(Varnel& state, const api::Event& event, Instant now) {
    Applied applied;
    std::visit(varnel::Overloaded{
                   [&](const api::Event::Connected&) {
                       state.status = {Connection::State::Live, {}};
                       state.reconnecting = false;
                       // What failed while the server was away is no news once it is back.
                       state.error.reset();
                   },
                   [&](const api::Event::Disconnected& lost) {
                       state.reconnecting = false;
                       // With the feed down, the end of an activity would go unnoticed and its
                       // entry would linger.
                       state.activity.clear();
                       state.status = {Connection::State::Offline, lost.failure};
                   },
                   [&](const api::Event::Conversations& snapshot) {
                       state.threads = snapshot.list;
                       // Must come before loaded, which spares the open thread and so needs the
                       // selection as it stands in the new list.
                       reselect(state);
                       applied.unread = state.read_state.loaded(
                           state.threads,
                           state.selected ? std::optional<std::string_view>(*state.selected) : std::nullopt);
                   },
                   [&](const api::Event::Capture& changed) { upsert(state, changed.capture); },
                   [&](const api::Event::ConversationChange& changed) {
                       conversation_changed(state, changed.change, now);
                   },
                   [&](const api::Event::Activity& live) {
                       scroll_if_open(state, live.activity.conversation_id);
                       // Keyed by capture, so a newer activity replaces the earlier one of the
                       // same turn.
                       state.activity.insert_or_assign(live.activity.capture_id, live.activity);
                   },
               },
               event.value);
    // `unread` is filled by a conversations snapshot alone; it holds the requests that the
    // migration still has to send.
    return applied;
}

void upsert(Varnel& state, const api::Capture& capture) {
    // A reply that is no longer pending has no live activity left to show.
    if (capture.reply_status != api::ReplyStatus::pending) {
        state.activity.erase(capture.id);
    }
    if (capture.reply_read == true) {
        // Nothing failed here: the call drops the local mark, which is not needed once the server
        // itself reports the reply read.
        state.read_state.read_failed({capture.id});
    }
    // Returns before the code below, which would add the discarded capture to its thread again.
    if (capture.status == api::CaptureStatus::discarded) {
        discard(state, capture);
        reselect(state);
        return;
    }
    const std::string& time = capture.ended_at ? *capture.ended_at : capture.started_at;
    if (api::Conversation* thread = state.thread(capture.conversation_id)) {
        // The same capture arrives again as it progresses; it is replaced in place so that the
        // order of turns holds.
        const auto same = std::ranges::find(thread->captures, capture.id, &api::Capture::id);
        if (same == thread->captures.end()) {
            thread->captures.push_back(capture);
        } else {
            *same = capture;
        }
        thread->updated_at = time;
    } else {
        // A capture can arrive before its thread is known; the thread then starts with an empty
        // title, which a later change or snapshot can fill in.
        state.threads.push_back({.id = capture.conversation_id,
                                 .title = {},
                                 .updated_at = time,
                                 .archived = false,
                                 .captures = {capture}});
    }
    // Sorting moves the conversations, so it has to follow the last use of the `thread` pointer.
    sort_threads(state.threads);
    // A recording brings its thread to the front. This precedes the scroll, which acts on the
    // selected thread alone.
    if (capture.status == api::CaptureStatus::recording) {
        state.selected = capture.conversation_id;
    }
    scroll_if_open(state, capture.conversation_id);
}

void conversation_changed(Varnel& state, const api::ConversationChange& change, Instant now) {
    // Done now because apply_change may run only after the delay, and until then reselect would
    // keep the thread selected for its handoff.
    if (change.deleted) {
        forget_handoff(state, change.id);
    }
    const bool listed = std::ranges::any_of(state.threads, [&](const api::Conversation& c) {
        return c.id == change.id && c.archived == state.show_archived;
    });
    // Holds a deletion or a move to the other list, such as archiving while the active threads are
    // shown. The thread itself stays in state.threads until expire, so its row can still be drawn.
    if (listed && (change.deleted || change.archived != state.show_archived)) {
        state.leaving.insert(change.id);
        state.pending_leaves.push_back({now + leave_delay, change});
        return;
    }
    apply_change(state, change);
}

void apply_change(Varnel& state, const api::ConversationChange& change) {
    if (change.deleted) {
        forget_handoff(state, change.id);
        sidebar::remove_thread(state.threads, change.id);
    } else if (api::Conversation* thread = state.thread(change.id)) {
        thread->archived = change.archived;
        // A change without a title leaves the present one alone.
        if (change.title) {
            thread->title = *change.title;
        }
    }
    reselect(state);
}

// Keeps the selection if it is in the shown list, or if it is the thread of a handoff and exists
// in either list. Otherwise it falls back to the first visible thread, or to none.
void reselect(Varnel& state) {
    const auto has = [&](std::string_view id, auto&& also) {
        return std::ranges::any_of(state.threads,
                                   [&](const api::Conversation& c) { return c.id == id && also(c); });
    };
    if (state.selected &&
        has(*state.selected, [&](const api::Conversation& c) { return c.archived == state.show_archived; })) {
        // A valid selection ends the composing of a new thread, so a caller that starts composing
        // must clear the selection first.
        state.composing_new = false;
        return;
    }
    if (state.handoff_for && state.handoff_for == state.selected &&
        has(*state.selected, [](const api::Conversation&) { return true; })) {
        state.composing_new = false;
        return;
    }
    // While a new thread is composed or setup is open, no thread is picked in its place.
    if (state.composing_new || state.setup_open) {
        return;
    }
    const auto first = state.visible();
    state.selected = first.empty() ? std::nullopt : std::optional<std::string>(first.front()->id);
}

void forget_handoff(Varnel& state, std::string_view thread_id) {
    if (state.handoff_for == thread_id) {
        state.handoff_for.reset();
    }
}

bool expire(Varnel& state, Instant now) {
    bool any = false;
    // A change applied here may come before later ones held for the same thread: keep their order.
    while (true) {
        // Takes the first due entry in order of arrival, not the one due earliest.
        const auto due = std::ranges::find_if(state.pending_leaves,
                                              [&](const PendingLeave& leave) { return leave.due <= now; });
        if (due == state.pending_leaves.end()) {
            return any;
        }
        // Copied, because the erase below destroys the entry. It also invalidates the iterator, so
        // each round searches afresh.
        const api::ConversationChange change = due->change;
        state.pending_leaves.erase(due);
        const bool still_held = std::ranges::any_of(
            state.pending_leaves, [&](const PendingLeave& leave) { return leave.change.id == change.id; });
        // With two changes held for one thread, the row stays marked as leaving until the second
        // is taken out.
        if (!still_held) {
            state.leaving.erase(change.id);
        }
        apply_change(state, change);
        any = true;
    }
}

std::optional<Instant> next_leave(const Varnel& state) {
    if (state.pending_leaves.empty()) {
        return std::nullopt;
    }
    // ranges::min requires a non-empty range, which the check above ensures.
    return std::ranges::min(state.pending_leaves, {}, &PendingLeave::due).due;
}

} // namespace varnel_desktop::view::model::state
