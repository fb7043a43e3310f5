#pragma once
// The root view's state as plain data: the thread list, the open thread, the feed's connection status and
// everything the window draws from besides the turns, whose own state their list keeps. The widgets own
// nothing of it; they show it after every change. The rules that change it live beside it: the feed's events
// (feed.hpp), the steps every drawing takes (render_steps.hpp) and the local side of the thread actions
// (thread_state.hpp).
//
// Usage:
//     state::Varnel state = state::Varnel::initial(prefs.get());
//     state::apply(state, event, clock());
//     const auto due = state::sync(state);   // then mark `due.read` read

#include "api/server_records.hpp"
#include "view/model/sidebar/left_thread.hpp"
#include "view/model/sidebar/read_state.hpp"
#include "view/model/sidebar/sidebar.hpp"
#include "view/model/state/connection.hpp"
#include "view/model/state/download_clock.hpp"
#include "view/model/state/new_threads.hpp"
#include "view/model/state/speech.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace varnel_desktop::view::model::state {

using Instant = std::chrono::steady_clock::time_point;
using Ids = std::set<std::string, std::less<>>;

// A thread change held back while its row is drawn leaving.
struct PendingLeave {
    Instant due;
    api::ConversationChange change;

    friend bool operator==(const PendingLeave&, const PendingLeave&) = default;
};

// The sidebar's width limits, in pixels.
inline constexpr float narrowest_sidebar = 200.0F;
inline constexpr float widest_sidebar = 600.0F;
float clamp_sidebar(float width);

struct Varnel {
    std::vector<api::Conversation> threads;
    std::optional<std::string> selected;
    Connection status;
    // The server the feed follows, as its address says it ("http://127.0.0.1:8787").
    std::string server;
    // Asked to connect again at once; until the feed answers, the window doesn't offer it again.
    bool reconnecting = false;
    // The last action's "Couldn't …" line.
    std::optional<std::string> error;
    std::optional<std::string> confirm_delete;
    Ids leaving;
    std::vector<PendingLeave> pending_leaves;
    // The thread whose title is being edited (the field itself is the widget's).
    std::optional<std::string> rename;
    bool settings_open = false;
    // The thread whose handoff drawer is open.
    std::optional<std::string> handoff_for;
    // The split's first pane size once the user has dragged it; none gives `sidebar_width`.
    std::optional<float> panel_width;
    sidebar::LeftThread left_thread;
    sidebar::ReadState read_state = sidebar::ReadState::load_from(std::nullopt);
    std::map<std::string, api::AgentActivity, std::less<>> activity;
    float sidebar_from = 0;
    std::optional<Instant> sidebar_since;
    unsigned long long new_threads = 0;
    float sidebar_width = 300;
    bool composing_new = false;
    bool show_archived = false;
    bool sidebar_hidden = false;
    bool setup_open = false;
    bool setup_requested = false;
    // What the setup card's status watch last heard of the speech model, and the clock of its download.
    state::Speech speech;
    state::DownloadClock download_clock;
    // Where captures of new threads go, as the server's agent settings last said; none before the first
    // answer.
    std::optional<state::NewThreads> new_threads_to;
    // Grows by one each time the open thread's turns are to be scrolled to their end.
    unsigned long long scroll_to_end = 0;

    // The first thread with this id.
    const api::Conversation* thread(std::string_view id) const;
    api::Conversation* thread(std::string_view id);
    // The open thread, when `selected` names a listed one.
    const api::Conversation* open_thread() const;
    // The threads the sidebar lists: those whose archived flag is `show_archived`, in list order.
    std::vector<const api::Conversation*> visible() const;
    std::size_t archived_count() const;
    // Whether some live activity of the thread waits for an approval.
    bool approval_pending(std::string_view thread_id) const;
    Ids approvals_pending() const;
};

} // namespace varnel_desktop::view::model::state
