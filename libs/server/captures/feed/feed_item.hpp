#pragma once
// One announcement as the feed's subscribers receive it: framed once as a Server-Sent Event, its bytes shared
// by every subscriber that has it queued, however many there are.

#include "server/wire.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace varnel_server::captures::feed {

// The threads active since a cut-off, sent once to a new subscriber.
struct Conversations {
    std::vector<wire::Conversation> list;
};

// One announcement to a subscriber.
using FeedEvent = std::variant<Conversations, wire::Capture, wire::AgentActivity, wire::ConversationChange>;

// The stream event of one announcement; never empty once made.
struct FeedItem {
    std::shared_ptr<const std::string> text;

    std::size_t size() const { return text ? text->size() : 0; }
};

// `conversations`, an unnamed capture event, `activity` or `conversation`, the data compact JSON on one line.
FeedItem feed_item(const FeedEvent& event);
FeedItem feed_item(const wire::Capture& capture);
FeedItem feed_item(const wire::AgentActivity& activity);
FeedItem feed_item(const wire::ConversationChange& change);

// A named event; an empty name gives an unnamed one.
std::string sse_event(std::string_view name, std::string_view data);

} // namespace varnel_server::captures::feed
