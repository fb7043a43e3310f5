#include "view/link/agent_client_link.hpp"

#include "agent/client/quit_completely.hpp"

#include <QMetaObject>

namespace varnel_desktop::view::link {

AgentClientLink::AgentClientLink()
    : receiver_(std::make_unique<QObject>()), mirror_(agent::client::initial_state()) {}

AgentClientLink::~AgentClientLink() {
    // The client's thread ends first, so that no state is posted to a receiver being destroyed.
    client_.reset();
}

void AgentClientLink::start() {
    QObject* receiver = receiver_.get();
    client_.emplace([this, receiver](relay::RelayState state) {
        // Called on the client's thread: the mirror is replaced on the UI thread. The receiver outlives the
        // client's thread (the destructor ends that first).
        QMetaObject::invokeMethod(
            receiver,
            [this, state = std::move(state)]() mutable {
                mirror_ = std::move(state);
                changed();
            },
            Qt::QueuedConnection);
    });
}

std::optional<std::string> AgentClientLink::quit_agent() {
    return agent::client::quit_agent();
}

void AgentClientLink::command(relay::Command command) {
    if (client_) {
        client_->command(std::move(command));
    }
}

} // namespace varnel_desktop::view::link
