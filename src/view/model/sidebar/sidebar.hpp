#pragma once
// The sidebar's thread rows as plain data: which threads are listed, the thread just left, and what one row
// shows (its marks, texts, status and animation keys). The thread list's model and delegate draw these.
//
// Usage:
//     left.see(open_id);                                       // every render
//     for (const auto& c : conversations) if (sidebar::visible(c, show_archived))
//     rows.push_back(sidebar::row(c, context));

#include "api/server_records.hpp"
#include "view/model/sidebar/left_thread.hpp"
#include "view/model/sidebar/read_state.hpp"
#include "view/model/sidebar/row_status.hpp"
#include "view/model/thread/format.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::model::sidebar {

// The sidebar lists the active threads or, with the toggle on, the archived ones.
bool visible(const api::Conversation& conversation, bool show_archived);

// What a row is built from besides its thread.
struct RowContext {
    const std::optional<std::string>* open = nullptr;
    const LeftThread* left = nullptr;
    const sidebar::ReadState* read_state = nullptr;
    // Threads with a live agent activity that waits for an approval.
    const std::set<std::string, std::less<>>* waiting_approval = nullptr;
    const std::set<std::string, std::less<>>* leaving = nullptr;
    thread::Now now{};
};

struct Row {
    std::string id;
    std::string title;
    bool open = false;
    bool left = false;
    bool unread = false;
    bool leaving = false;
    // Accessibility: "Unread reply", "The thread you were just in", both, or empty.
    std::string description;
    // Active on the watch in the last day (never for an archived thread).
    bool on_watch = false;
    std::string time;
    std::string count; // "· 1 message", "· 3 messages"
    std::optional<sidebar::RowStatus> status;
    // Animation keys: the just-left tint's "left-{changes}" (with `left`) and the leaving row's "leave-{id}".
    std::string left_key;
    std::string leave_key;

    friend bool operator==(const Row&, const Row&) = default;
};

Row row(const api::Conversation& conversation, const RowContext& context);

inline constexpr std::string_view watch_tooltip = "On your watch (active in the last day)";
std::string watch_id(std::string_view conversation_id);

// The thread was deleted: it leaves the list.
void remove_thread(std::vector<api::Conversation>& threads, std::string_view id);
// A capture was discarded: it leaves its thread, and a thread left without captures leaves the list.
void remove_capture(std::vector<api::Conversation>& threads, std::string_view capture_id);

// The armed Delete button's tooltip: "Removes transcripts and audio from Varnel." and, for each agent that
// took a turn of the thread, that it keeps its session ("Hermes keeps its session.").
std::string delete_tooltip(const api::Conversation& conversation);

} // namespace varnel_desktop::view::model::sidebar
