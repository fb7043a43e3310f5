#pragma once
// GET /events: the live feed as Server-Sent Events. The speech model's name comes first, then what the
// pipeline queued for the new subscriber, then every announcement as it happens; a comment keeps a quiet
// stream alive. The stream ends when the pipeline cuts the subscriber off or the client goes away.

#include "server/captures/feed/feed_channel.hpp"
#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace varnel_server::captures {
struct Feed;
}

namespace varnel_server::http::routes::events {

inline constexpr std::string_view ping = ": ping\n\n";

// One feed event as one stream event: `conversations`, an unnamed capture event, `activity` or
// `conversation`, its data compact JSON on one line.
std::string sse(const captures::feed::FeedEvent& event);
// The first event, `model`, with the name as a JSON string.
std::string model_event(std::string_view model);

// The 200 answer whose body is `first`, then each event the receiver yields, a ping after each `keepalive`
// without one. The subscriber's registrations are kept for as long as the stream lives and dropped before its
// body ends.
api::Response answer(std::string first, captures::feed::FeedReceiver receiver,
                     std::chrono::milliseconds keepalive, std::unique_ptr<captures::Feed> registrations);

// GET /events, with the optional query `hours`: a snapshot of the threads active in that many hours when it
// is given and not 0.
boost::asio::awaitable<api::Response> feed(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes::events
