/*
 * Builds each row as a plain value from its conversation and the shared context, and edits the
 * thread list when a thread or capture goes away. row reads the context without changing it, so
 * the left-thread record and the read state must be up to date before rows are built. The two
 * remove functions work on the caller's vector and do nothing when the id isn't there.
 */
#include "view/model/sidebar/sidebar.hpp"

#include "common/time.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::view::model::sidebar {

namespace {

constexpr auto watch_window = std::chrono::seconds(86'400);

bool recent(const api::Conversation& conversation, varnel::time::Clock::time_point now) {
    const auto updated = varnel::time::parse_rfc3339(conversation.updated_at);
    // A time that doesn't parse is not recent. The limit is exclusive: exactly 86400 seconds ago
    // is already too old.
    return updated && now - *updated < watch_window;
}

std::string description(bool unread, bool left) {
    if (unread && left) {
        return "Unread reply. The thread you were just in";
    }
    if (unread) {
        return "Unread reply";
    }
    if (left) {
        return "The thread you were just in";
    }
    return {};
}

} // namespace

bool visible(const api::Conversation& conversation, bool show_archived) {
    return conversation.archived == show_archived;
}

std::string watch_id(std::string_view conversation_id) {
    return fmt::format("watch-{}", conversation_id);
}

Row row(const api::Conversation& conversation, const RowContext& context) {
    Row out;
    out.id = conversation.id;
    out.title = thread::title(conversation);
    // Each pointer of the context may be null, which turns its flag off. An empty optional behind
    // the pointer equals no id.
    out.open = context.open != nullptr && *context.open == conversation.id;
    out.left = context.left != nullptr && context.left->left == conversation.id;
    // The open thread is not shown as unread, even while its replies still wait to be marked read.
    out.unread = !out.open && context.read_state != nullptr && context.read_state->is_unread(conversation);
    out.leaving = context.leaving != nullptr && context.leaving->contains(conversation.id);
    out.description = description(out.unread, out.left);
    out.on_watch = !conversation.archived && recent(conversation, context.now.at);
    out.time = thread::when(conversation.updated_at, context.now);
    const std::size_t count = conversation.captures.size();
    out.count = count == 1 ? "\u00B7 1 message" : fmt::format("\u00B7 {} messages", count);
    const bool waiting =
        context.waiting_approval != nullptr && context.waiting_approval->contains(conversation.id);
    out.status = sidebar::row_status(conversation, waiting);
    // `left` is true only when context.left is set, so the pointer can be used here. The change
    // count makes a new key for each departure, so the tint runs again when the same thread is
    // left twice.
    if (out.left) {
        out.left_key = fmt::format("left-{}", context.left->changes);
    }
    // Filled in for every row, leaving or not; `leaving` tells whether it applies.
    out.leave_key = fmt::format("leave-{}", conversation.id);
    return out;
}

void remove_thread(std::vector<api::Conversation>& threads, std::string_view id) {
    std::erase_if(threads, [&](const api::Conversation& c) { return c.id == id; });
}

void remove_capture(std::vector<api::Conversation>& threads, std::string_view capture_id) {
    std::erase_if(threads, [&](api::Conversation& thread) {
        const auto removed =
            std::erase_if(thread.captures, [&](const api::Capture& c) { return c.id == capture_id; });
        // The count keeps threads that were empty before this call; just the one that lost its
        // last capture goes.
        return removed > 0 && thread.captures.empty();
    });
}

std::string delete_tooltip(const api::Conversation& conversation) {
    std::vector<std::string> agents;
    for (const auto& capture : conversation.captures) {
        // A coding handoff is no agent session of the thread.
        if (!capture.destination || capture.destination->empty() || *capture.destination == "handoff") {
            continue;
        }
        std::string name = thread::agent_name(*capture.destination);
        // Compares display names, so an agent with several turns is named once, in order of first
        // appearance.
        if (std::ranges::find(agents, name) == agents.end()) {
            agents.push_back(std::move(name));
        }
    }
    std::string text = "Removes transcripts and audio from Varnel.";
    if (agents.size() == 1) {
        return fmt::format("{} {} keeps its session.", text, agents.front());
    }
    if (agents.size() > 1) {
        // The last name is copied before it is popped, since it is joined with "and" instead of a
        // comma: A, B, C reads "A, B and C keep their sessions."
        const std::string last = agents.back();
        agents.pop_back();
        return fmt::format("{} {} and {} keep their sessions.", text, fmt::join(agents, ", "), last);
    }
    return text;
}

} // namespace varnel_desktop::view::model::sidebar
