#pragma once
// What the window remembers about the turns it shows, for as long as it is open: which turns show the words
// as said, whose kept steps the user opened or closed, the kept steps fetched so far, the approval whose
// "always" waits for a second click, the last failed approval answer, and the answers under way.
//
// Usage:
//     for (const auto& fetch : state.start_fetches(open_thread, live)) { … ask, then state.fetched(…) … }
//     if (state.answer_started(approval.id)) { … send the answer … }

#include "api/server_records.hpp"
#include "view/model/thread/steps.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::model::thread {

using Ids = std::set<std::string, std::less<>>;

struct ApprovalError {
    std::string approval_id;
    std::string message;

    friend bool operator==(const ApprovalError&, const ApprovalError&) = default;
};

// One fetch of a turn's kept steps; its serial tells a late answer from the current one.
struct Fetch {
    std::string capture_id;
    std::uint64_t serial = 0;

    friend bool operator==(const Fetch&, const Fetch&) = default;
};

class TurnState {
public:
    const Ids& as_said() const { return as_said_; }
    const thread::KeptMap& kept() const { return kept_; }
    const std::optional<std::string>& confirm_always() const { return confirm_always_; }
    const std::optional<ApprovalError>& approval_error() const { return approval_error_; }
    // Approvals answered from here whose answer is under way or was taken.
    const Ids& answering() const { return answering_; }

    void toggle_as_said(std::string_view capture_id);
    bool steps_open(const api::Capture& capture) const;
    // Opens or closes the kept steps; a failed fetch is forgotten so that opening them asks again.
    void toggle_steps(std::string_view capture_id);

    // The fetches due now, each marked Loading: the open thread's finished turns whose steps are shown and
    // not yet fetched; none while the feed is down.
    std::vector<Fetch> start_fetches(const api::Conversation& open, bool live);
    // The answer to a fetch, kept only while that fetch is still the capture's current one.
    void fetched(const Fetch& fetch, std::optional<api::TurnActivity> activity);
    // The capture changed: its kept steps are fetched afresh when shown.
    void capture_updated(std::string_view capture_id);
    // The feed is back: failed fetches are tried again.
    void reconnected();

    void arm_always(std::string_view approval_id);
    void disarm_always();
    // An answer is being sent: the "always" confirmation and the last error go. False, with nothing changed,
    // while an answer to the same approval is under way or was taken: a second quick click sends nothing.
    [[nodiscard]] bool answer_started(std::string_view approval_id);
    void answer_failed(std::string_view approval_id, std::string message);
    // Approvals that are no longer asked for are forgotten.
    void keep_answering_only(const Ids& asked);

private:
    Ids as_said_;
    Ids steps_toggled_;
    thread::KeptMap kept_;
    std::map<std::string, std::uint64_t, std::less<>> current_fetch_;
    std::uint64_t next_serial_ = 1;
    std::optional<std::string> confirm_always_;
    std::optional<ApprovalError> approval_error_;
    Ids answering_;
};

} // namespace varnel_desktop::view::model::thread
