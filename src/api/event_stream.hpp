#pragma once
// The desktop window's event-stream thread: it follows the server's live feed (`/events?hours=168`), turns
// each event into an `api::Event` and hands it to the window through a channel, in the order of the feed,
// with `Connected` before the first event of each connection and `Disconnected` after its last. When a
// connection fails or ends it says why and connects again after 1, 2, 4, 8, then every 10 s while attempts
// keep failing, and 1 s after a connection that was made and then lost. A feed silent for 45 s (the shared
// client's cap on every wait; the server keeps alive every 15 s) counts as lost.
//
// The token found when the window opened is used until the server refuses it (401, or a failed identity
// proof): the server may have made a new one since, so from then on each attempt looks it up afresh
// (token.hpp), as when there was none at the start.
//
// The thread ends only when the window's receiving end is gone, at the first `Disconnected` it can't deliver.
//
//     auto [send, receive] = api::channel<api::Event>();
//     std::thread([=] { api::run(base, api::token(), send); }).detach();

#include "api/channel.hpp"
#include "api/client.hpp"
#include "api/server_records.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varnel_desktop::api {

struct Event {
    // A connection to the feed was made.
    struct Connected {
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    // Why a connection failed or ended.
    struct Disconnected {
        Failure failure;
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };
    // The server's snapshot of the threads.
    struct Conversations {
        std::vector<Conversation> list;
        friend bool operator==(const Conversations&, const Conversations&) = default;
    };
    // A capture was created or changed.
    struct Capture {
        api::Capture capture;
        friend bool operator==(const Capture&, const Capture&) = default;
    };
    // A thread got a new title, was archived, unarchived or deleted.
    struct ConversationChange {
        api::ConversationChange change;
        friend bool operator==(const ConversationChange&, const ConversationChange&) = default;
    };
    // The live activity of a turn.
    struct Activity {
        AgentActivity activity;
        friend bool operator==(const Activity&, const Activity&) = default;
    };

    std::variant<Connected, Disconnected, Conversations, Capture, ConversationChange, Activity> value;

    friend bool operator==(const Event&, const Event&) = default;
};

using EventSender = ChannelSender<Event>;
using EventReceiver = ChannelReceiver<Event>;

// The text of a send to a window that is gone.
inline constexpr std::string_view window_closed = "window closed";

// The waits of the thread; tests give shorter ones.
struct StreamSettings {
    Duration first_delay = std::chrono::seconds(1);
    Duration longest_delay = std::chrono::seconds(10);
    const Client* client = nullptr; // none: the shared client, with its 45 s cap on every wait for data
    std::function<void(Duration)> sleep{}; // none: the calling thread sleeps
};

// Puts one event on the channel; "window closed", dropping the event, once the receiving end is gone.
[[nodiscard]] Result<void> send(const EventSender& sender, Event event);

// The thread's body: runs until the window is gone.
void run(std::string base, std::optional<std::string> token, EventSender sender,
         StreamSettings settings = {});

} // namespace varnel_desktop::api
