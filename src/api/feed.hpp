#pragma once
// One connection to the server's event feed, read line by line until it ends: the part that the desktop
// window's event stream and the agent's replies thread share. The request goes out on the given client (the
// shared one, with its 45 s cap on every wait for data, unless a test gives another); each line of the body
// goes to the reader as it arrives (feed_lines.hpp).
//
//     auto request = api::get(base + "/events", token);
//     const FeedEnd end = api::follow_feed(api::shared_client(), *request, {.answered = …, .line = …});
//     log(end.failure.text);   // "event stream closed", "timeout: receive body", "http status: 401", …

#include "api/client.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::api {

struct FeedReader {
    // The answer's head arrived with a success status; false ends the connection (with `stop_message`).
    std::function<bool()> answered = [] { return true; };
    // Each line, in order; a message ends the connection with it, none reads on.
    std::function<std::optional<std::string>(std::string_view line)> line;
    // What `answered` ending the connection means.
    std::string stop_message = "stopped";
};

// How one connection ended.
struct FeedEnd {
    bool answered = false; // the answer arrived, so the body was being read
    // Why it ended: the client's failure, a reader's message (`stopped`), a line too long (`read_failed`),
    // or "event stream closed" (`closed`).
    Failure failure;
};

// The message of a body that the server ended.
inline constexpr std::string_view stream_closed = "event stream closed";

[[nodiscard]] FeedEnd follow_feed(const Client& client, const Request& request, const FeedReader& reader);

} // namespace varnel_desktop::api
