#pragma once
// The agent client (src/agent/client.hpp) as the desktop app uses it: started at its step of the start-up,
// its states mirrored on the UI thread, the full quit, and the commands the app sends.

#include "agent/client/client.hpp"
#include "view/link/agent_link.hpp"

#include <QObject>
#include <optional>

namespace varnel_desktop::view::link {

class AgentClientLink final : public AgentLink {
public:
    AgentClientLink();
    ~AgentClientLink() override;

    void start() override;
    relay::RelayState state() const override { return mirror_; }
    [[nodiscard]] std::optional<std::string> quit_agent() override;

    // Queues a command for the agent; before the start it is dropped.
    void command(relay::Command command) override;

private:
    // Lives on the UI thread; the client's states are posted to it, and dropped once it is gone.
    std::unique_ptr<QObject> receiver_;
    relay::RelayState mirror_;
    std::optional<agent::client::Client> client_;
};

} // namespace varnel_desktop::view::link
