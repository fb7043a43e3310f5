/*
 * Keeps the window's memory of turns and approvals, and guards it against late answers and double
 * clicks. `start_fetches` marks a turn's steps as loading and gives the fetch a serial; `fetched`
 * takes the answer only while that serial is still current, and `capture_updated` withdraws both.
 * An approval's id stays in `answering_` from `answer_started` until the answer fails or
 * `keep_answering_only` finds it is no longer asked for.
 */
#include "view/model/thread/turn_state.hpp"

#include "view/model/thread/turn.hpp"

namespace varnel_desktop::view::model::thread {

namespace {

void flip(Ids& ids, std::string_view id) {
    if (const auto at = ids.find(id); at != ids.end()) {
        ids.erase(at);
    } else {
        ids.emplace(id);
    }
}

} // namespace

void TurnState::toggle_as_said(std::string_view capture_id) {
    flip(as_said_, capture_id);
}

bool TurnState::steps_open(const api::Capture& capture) const {
    return thread::steps_open(capture, steps_toggled_.contains(capture.id));
}

void TurnState::toggle_steps(std::string_view capture_id) {
    flip(steps_toggled_, capture_id);
    if (const auto at = kept_.find(capture_id);
        at != kept_.end() && at->second.state == thread::Kept::State::Failed) {
        kept_.erase(at);
    }
}

std::vector<Fetch> TurnState::start_fetches(const api::Conversation& open, bool live) {
    std::vector<Fetch> due;
    const auto shown = [&](std::string_view id) {
        for (const auto& capture : open.captures) {
            if (capture.id == id) {
                return steps_open(capture);
            }
        }
        return false;
    };
    // `to_fetch` has returned its whole list before `kept_` changes. The Loading entry keeps a
    // capture out of the next list, so repeated calls start no second fetch. The id is moved out
    // last, as both maps need it first.
    for (auto& id : thread::to_fetch(open, kept_, live, shown)) {
        kept_[id] = thread::Kept{};
        const std::uint64_t serial = next_serial_++;
        current_fetch_[id] = serial;
        due.push_back({std::move(id), serial});
    }
    return due;
}

void TurnState::fetched(const Fetch& fetch, std::optional<api::TurnActivity> activity) {
    const auto current = current_fetch_.find(fetch.capture_id);
    // Say fetch 1 is under way when the capture changes and fetch 2 starts: answer 1 finds serial
    // 2 and is dropped, and answer 2 is kept.
    if (current == current_fetch_.end() || current->second != fetch.serial) {
        return;
    }
    current_fetch_.erase(current);
    const auto entry = kept_.find(fetch.capture_id);
    if (entry == kept_.end()) {
        return; // the capture changed meanwhile: this answer is older than what the feed said
    }
    if (activity) {
        entry->second = {thread::Kept::State::Loaded, std::move(*activity)};
    } else {
        entry->second = {thread::Kept::State::Failed, {}};
    }
}

void TurnState::capture_updated(std::string_view capture_id) {
    if (const auto at = kept_.find(capture_id); at != kept_.end()) {
        kept_.erase(at);
    }
    if (const auto at = current_fetch_.find(capture_id); at != current_fetch_.end()) {
        current_fetch_.erase(at);
    }
}

void TurnState::reconnected() {
    thread::reconnected(kept_);
}

void TurnState::arm_always(std::string_view approval_id) {
    confirm_always_ = std::string(approval_id);
}

void TurnState::disarm_always() {
    confirm_always_.reset();
}

bool TurnState::answer_started(std::string_view approval_id) {
    if (answering_.contains(approval_id)) {
        return false;
    }
    answering_.emplace(approval_id);
    // Both go whichever approval they name, not only when it is the one being answered.
    confirm_always_.reset();
    approval_error_.reset();
    return true;
}

void TurnState::answer_failed(std::string_view approval_id, std::string message) {
    // Releasing the id lets the user answer this approval again; otherwise `answer_started` would
    // keep refusing it.
    if (const auto at = answering_.find(approval_id); at != answering_.end()) {
        answering_.erase(at);
    }
    approval_error_ = ApprovalError{std::string(approval_id), std::move(message)};
}

void TurnState::keep_answering_only(const Ids& asked) {
    std::erase_if(answering_, [&](const std::string& id) { return !asked.contains(id); });
}

} // namespace varnel_desktop::view::model::thread
