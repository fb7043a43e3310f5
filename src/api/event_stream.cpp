/*
 * Follows the server's live feed and passes what it says to the window, connecting again until the
 * window is gone. Each round of `run` picks a token and makes one `attempt`, which reads the feed
 * line by line and gives each data line to `deliver`. The returned `Attempt` decides which token
 * the next round uses and how long it waits. A window found closed during an attempt ends only
 * that attempt; `run` itself returns when the `Disconnected` that follows can't be sent.
 */
#include "api/event_stream.hpp"

#include "api/feed.hpp"
#include "api/feed_lines.hpp"
#include "api/get.hpp"
#include "api/proof.hpp"
#include "api/token.hpp"

#include <algorithm>
#include <thread>

namespace varnel_desktop::api {
namespace {

constexpr int unauthorized = 401;

// How one attempt went.
struct Attempt {
    bool answered = false;      // the feed answered, so a lost connection starts the back-off again
    bool token_refused = false; // the server refused the token, or could not prove that it holds it
    Failure failure;
};

// A failure without an HTTP status, such as an unreachable server, says nothing about the token,
// so the token is kept.
bool refuses_token(const Failure& failure) {
    return failure.kind == Failure::Kind::http_status && failure.status == unauthorized;
}

// What a data line under `name` gives the window: none to go on, else why the connection ends.
[[nodiscard]] std::optional<std::string> deliver(const EventSender& sender, std::string_view name,
                                                 std::string_view payload) {
    // Stays empty for a name not handled below and for a capture, activity or change that can't be
    // read. Such a line is skipped and the connection goes on.
    std::optional<Event> event;
    // Data without an event name is a capture.
    if (name.empty()) {
        if (auto capture = read_capture(payload)) {
            event = Event{Event::Capture{std::move(*capture)}};
        }
    } else if (name == "activity") {
        if (auto activity = read_agent_activity(payload)) {
            event = Event{Event::Activity{std::move(*activity)}};
        }
    } else if (name == "conversation") {
        if (auto change = read_conversation_change(payload)) {
            event = Event{Event::ConversationChange{std::move(*change)}};
        }
    } else if (name == "conversations") {
        auto list = read_conversations(payload);
        if (!list) {
            return std::move(list.error().text); // a thread list that can't be read would leave it stale
        }
        event = Event{Event::Conversations{std::move(*list)}};
    }
    if (event && !send(sender, std::move(*event))) {
        return std::string(window_closed);
    }
    return std::nullopt;
}

Attempt attempt(std::string_view base, const std::optional<std::string>& token, const EventSender& sender,
                const Client& client) {
    const auto request = get(std::string(without_trailing_slashes(base)) + "/events?hours=168", token);
    if (!request) {
        // Without a request no connection is made. An `unverified` failure counts as a refused
        // token, so that the next round looks for a new one.
        return {.answered = false,
                .token_refused = request.error().kind == Failure::Kind::unverified,
                .failure = request.error()};
    }
    // Made afresh for each connection, so nothing read before a connection was lost affects the
    // lines of the next.
    EventLines events;
    const FeedEnd end =
        follow_feed(client, *request,
                    FeedReader{
                        .answered = [&] { return send(sender, Event{Event::Connected{}}).has_value(); },
                        .line = [&](std::string_view line) -> std::optional<std::string> {
                            // Asked on every line, including those that yield no event, so a
                            // closed window is noticed even while there is nothing to send.
                            if (sender.receiver_gone()) {
                                return std::string(window_closed);
                            }
                            const auto data = events.read(line);
                            return data ? deliver(sender, data->name, data->payload) : std::nullopt;
                        },
                        .stop_message = std::string(window_closed),
                    });
    // A 401 counts against the token only when the feed never answered.
    return {.answered = end.answered,
            .token_refused = !end.answered && refuses_token(end.failure),
            .failure = end.failure};
}

} // namespace

Result<void> send(const EventSender& sender, Event event) {
    if (!sender.send(std::move(event))) {
        return std::unexpected(std::string(window_closed));
    }
    return {};
}

void run(std::string base, std::optional<std::string> token, EventSender sender, StreamSettings settings) {
    // Held by reference, so a client given in the settings must outlive this loop.
    const Client& client = settings.client != nullptr ? *settings.client : shared_client();
    const auto sleep = settings.sleep ? settings.sleep : [](Duration d) { std::this_thread::sleep_for(d); };
    Duration delay = settings.first_delay;
    for (;;) {
        // A token looked up here isn't stored in `token`, so once the given one is dropped, every
        // round looks it up again.
        const auto this_token = token ? token : api::token();
        const Attempt done = attempt(base, this_token, sender, client);
        if (done.token_refused) {
            token.reset();
        }
        // Goes back to the first delay before the sleep below, so the wait right after a lost
        // connection is already the short one.
        if (done.answered) {
            delay = settings.first_delay;
        }
        // Sent after every attempt, even one that never got as far as `Connected`. This is the
        // loop's only way out.
        if (!send(sender, Event{Event::Disconnected{done.failure}})) {
            return;
        }
        sleep(delay);
        // Doubled after the sleep, so the first wait is the first delay itself: 1, 2, 4 and 8 s,
        // then 10 s, because 16 is cut to the longest delay.
        delay = std::min(delay * 2, settings.longest_delay);
    }
}

} // namespace varnel_desktop::api
