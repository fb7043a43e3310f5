#pragma once
// The event feed's connection state and the words the sidebar shows for it.

#include "api/failure.hpp"
#include "view/model/state/offline_words.hpp"

#include <string>
#include <string_view>

namespace varnel_desktop::view::model::state {

// The event feed's state as the sidebar shows it.
struct Connection {
    enum class State { Connecting, Live, Offline };
    State state = State::Connecting;
    // With Offline: why the last connection ended, as the feed said it.
    api::Failure failure;

    // "Connecting…", "Live", "Offline: {why, in a person's words}" for the feed of `server`.
    std::string text(std::string_view server) const;
    // With Offline: what is wrong, what to do, and the feed's own reason.
    OfflineWords offline(std::string_view server) const;

    friend bool operator==(const Connection&, const Connection&) = default;
};

} // namespace varnel_desktop::view::model::state
