#include "server/http/routes/events.hpp"

#include "common/time.hpp"
#include "server/captures/subscription.hpp"
#include "server/http/api/api.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::http::routes::events {
namespace {

namespace asio = boost::asio;

// A stream that fell behind catches up writing this many events at once, in one system call.
constexpr std::size_t events_per_write = 16;

class FeedStream final : public api::BodyStream {
public:
    FeedStream(std::string first, captures::feed::FeedReceiver receiver, std::chrono::milliseconds keepalive,
               std::unique_ptr<captures::Feed> registrations)
        : first_(std::move(first)), receiver_(std::move(receiver)), keepalive_(keepalive),
          registrations_(std::move(registrations)) {}

    asio::awaitable<std::optional<api::BodyPiece>> next() override {
        if (!first_.empty()) {
            co_return std::exchange(first_, std::string());
        }
        auto received = co_await receiver_.next(keepalive_);
        switch (received.kind) {
        case captures::feed::FeedReceiver::Received::Kind::event: {
            // The bytes every subscriber of the event shares, and of those queued behind it, in one write.
            api::BodyPiece piece(std::move(received.item->text));
            for (auto& queued : receiver_.take_queued(events_per_write - 1)) {
                piece.add(std::move(queued.text));
            }
            co_return piece;
        }
        case captures::feed::FeedReceiver::Received::Kind::quiet:
            co_return std::string(ping);
        case captures::feed::FeedReceiver::Received::Kind::ended:
            registrations_.reset(); // the registrations go before the answer ends
            co_return std::nullopt;
        }
        co_return std::nullopt;
    }

    void started(std::function<void()> drop) override { receiver_.on_drop(std::move(drop)); }

private:
    std::string first_;
    captures::feed::FeedReceiver receiver_;
    std::chrono::milliseconds keepalive_;
    std::unique_ptr<captures::Feed> registrations_;
};

} // namespace

std::string sse(const captures::feed::FeedEvent& feed_event) {
    return *captures::feed::feed_item(feed_event).text;
}

std::string model_event(std::string_view model) {
    return captures::feed::sse_event(
        "model",
        nlohmann::json(std::string(model)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

api::Response answer(std::string first, captures::feed::FeedReceiver receiver,
                     std::chrono::milliseconds keepalive, std::unique_ptr<captures::Feed> registrations) {
    api::Response response;
    response.headers.push_back(api::Header{"content-type", "text/event-stream"});
    response.headers.push_back(api::Header{"cache-control", "no-cache"});
    response.stream = std::make_shared<FeedStream>(std::move(first), std::move(receiver), keepalive,
                                                   std::move(registrations));
    return response;
}

asio::awaitable<api::Response> feed(const api::App& app, api::Request& request) {
    const auto query = api::Query<api::EventsQuery>::from(request);
    if (!query) {
        co_return api::to_response(query.error());
    }
    std::optional<std::string> cutoff;
    if (query->value.hours && query->value.hours->value() != 0) {
        cutoff = query->value.hours->since(varnel::time::Clock::now());
    }
    auto [sender, receiver] = captures::feed::feed_channel();
    // A snapshot of the threads reads the store: on the store's executor, like the routes' other reads.
    // (Wrapped, since what comes back from another executor must have an empty value.) Without one, only the
    // maps are read, here.
    auto subscribing = [&app, cutoff, sender = std::move(sender)]() mutable {
        return std::optional(captures::subscribe(*app.captures, cutoff, std::move(sender)));
    };
    std::invoke_result_t<decltype(subscribing)&> subscribed;
    if (cutoff) {
        subscribed = co_await app.captures->step(std::move(subscribing));
    } else {
        subscribed = subscribing();
    }
    if (!*subscribed) {
        co_return api::to_response(api::ApiError::captures(subscribed->error()));
    }
    co_return answer(model_event(app.stt->model()), std::move(receiver), app.feed_keepalive,
                     std::make_unique<captures::Feed>(std::move(**subscribed)));
}

} // namespace varnel_server::http::routes::events
