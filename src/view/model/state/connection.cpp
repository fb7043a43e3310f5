/*
 * Puts the connection state into words; the server and the stored failure matter to the text only
 * when offline.
 */
#include "view/model/state/connection.hpp"

namespace varnel_desktop::view::model::state {

std::string Connection::text(std::string_view server) const {
    switch (state) {
    case State::Connecting:
        return "Connecting\u2026";
    case State::Live:
        return "Live";
    // Offline shares the return after the switch, which also covers a value outside the enum.
    case State::Offline:
        break;
    }
    return "Offline: " + offline(server).problem;
}

OfflineWords Connection::offline(std::string_view server) const {
    return offline_words(failure, server);
}

} // namespace varnel_desktop::view::model::state
