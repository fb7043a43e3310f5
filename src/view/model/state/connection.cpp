#include "view/model/state/connection.hpp"

namespace varnel_desktop::view::model::state {

std::string Connection::text() const {
    switch (state) {
    case State::Connecting:
        return "Connecting\u2026";
    case State::Live:
        return "Live";
    case State::Offline:
        break;
    }
    return "Offline: " + message;
}

} // namespace varnel_desktop::view::model::state
