#pragma once
// The event feed's connection state and the words the sidebar shows for it.

#include <string>

namespace varnel_desktop::view::model::state {

// The event feed's state as the sidebar shows it.
struct Connection {
    enum class State { Connecting, Live, Offline };
    State state = State::Connecting;
    // With Offline: why the last connection ended.
    std::string message;

    // "Connecting…", "Live", "Offline: {message}".
    std::string text() const;

    friend bool operator==(const Connection&, const Connection&) = default;
};

} // namespace varnel_desktop::view::model::state
