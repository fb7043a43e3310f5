/*
 * Turns each kind of announcement into one Server-Sent Event's text, held behind a shared pointer
 * so that copying the item copies no text.
 */
#include "server/captures/feed/feed_item.hpp"

#include <type_traits>

namespace varnel_server::captures::feed {
namespace {

FeedItem shared(std::string text) {
    return FeedItem{std::make_shared<const std::string>(std::move(text))};
}

} // namespace

std::string sse_event(std::string_view name, std::string_view data) {
    std::string out;
    // Framing takes at most 7 + 1 + 6 + 2 = 16 bytes, so the appends never reallocate.
    out.reserve(name.size() + data.size() + 16);
    if (!name.empty()) {
        out += "event: ";
        out += name;
        out += '\n';
    }
    // `data` must hold no line break, which would end this field early.
    out += "data: ";
    out += data;
    out += "\n\n";
    return out;
}

FeedItem feed_item(const wire::Capture& capture) {
    return shared(sse_event("", wire::write(capture)));
}

FeedItem feed_item(const wire::AgentActivity& activity) {
    return shared(sse_event("activity", wire::write(activity)));
}

FeedItem feed_item(const wire::ConversationChange& change) {
    return shared(sse_event("conversation", wire::write(change)));
}

FeedItem feed_item(const FeedEvent& event) {
    return std::visit(
        [](const auto& record) {
            // `Conversations` has no overload of its own: passed to `feed_item`, it would convert
            // back to a `FeedEvent` and recurse without end.
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, Conversations>) {
                return shared(sse_event("conversations", wire::write(record.list)));
            } else {
                return feed_item(record);
            }
        },
        event);
}

} // namespace varnel_server::captures::feed
